#include "services/control/coordinator/coordinator_link.h"

#include <gmock/gmock.h>

#include <atomic>

#include "base/path.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class CoordinatorLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(folder_));
    ASSERT_OK(settings_.Init());
    ASSERT_OK(settings_.Update(
        [this](ControlManagerConfig& settings) { settings.coordinator.host = server_.Url(); }));
  }

  // Reports once, with these two answers, and gives the "since" of the pull that followed, if any.
  std::vector<std::string> Report(std::string status_reply, std::string pull_reply) {
    {
      const std::lock_guard lock(mutex_);
      status_reply_ = std::move(status_reply);
      pull_reply_ = std::move(pull_reply);
    }
    outcome_ = link_.SendStatus({}, {});
    const std::lock_guard lock(mutex_);
    return std::exchange(pulls_, {});
  }

  // The answer to a report sets a cookie, which the coordinator expects back.
  Result<http::Response> Answer(http::Request& request) {
    const std::lock_guard lock(mutex_);
    if (!moved_to_.empty()) {
      http::Response moved = http::EmptyResponse(http::kTemporaryRedirect);
      moved.headers.Set("Location", moved_to_ + std::string(request.Path()));
      return moved;
    }
    if (request.Path() == "/api/updateServerStatus") {
      http::Response answer = http::TextResponse(status_reply_);
      answer.headers.Set("Set-Cookie", "session=hub-1; Path=/");
      return answer;
    }
    using Texts = std::map<std::string, std::string>;
    pulls_.push_back(TRY(json::Decode<Texts>(TRY(request.ReadBody())))["since"]);
    pull_cookies_.emplace_back(request.headers.Get("Cookie"));
    return http::TextResponse(pull_reply_);
  }

  installation::TestInstallation installation_;
  log::CapturedLog log_;
  std::mutex mutex_;
  std::string status_reply_;
  std::string pull_reply_;
  std::string moved_to_;  // When set, every request is sent there.
  std::vector<std::string> pulls_;
  std::vector<std::string> pull_cookies_;
  Status outcome_;
  http::TestServer server_{[this](http::Request& request) { return Answer(request); }};
  SettingsFile settings_{installation_.Root() + "/wcm.config"};
  const std::string folder_ = installation_.Root() + "/calendars";
  const CalendarStore calendars_{"file(.json)/" + folder_};
  CoordinatorLink link_{settings_, calendars_};
};

constexpr char kMay[] = R"({"calendar_last_updated_at":"2024-05-01T10:00:00+09:00"})";
constexpr char kJune[] = R"({"calendar_last_updated_at":"2024-06-01T10:00:00+09:00"})";
constexpr char kNoChanges[] = R"({"code":200})";
constexpr char kRefusal[] = R"({"code":401,"message":"Not logged in"})";

TEST_F(CoordinatorLinkTest, TheCalendarTimeMovesOnlyWithAGoodPull) {
  EXPECT_THAT(Report(R"({"calendar_last_updated_at":""})", kNoChanges), IsEmpty());

  for (const char* failure : {kRefusal, "<html>"}) {
    EXPECT_THAT(Report(kMay, failure), ElementsAre("0001-01-01T00:00:00Z"));
    EXPECT_FALSE(outcome_);
  }
  EXPECT_THAT(Report(kMay, kNoChanges), ElementsAre("0001-01-01T00:00:00Z"));
  EXPECT_THAT(Report(kMay, kNoChanges), IsEmpty());
  EXPECT_THAT(Report(kJune, kNoChanges), ElementsAre("2024-05-01T10:00:00+09:00"));
}

TEST_F(CoordinatorLinkTest, ARefusedReportIsALoggedFailure) {
  EXPECT_THAT(Report(kRefusal, kNoChanges), IsEmpty());
  EXPECT_FALSE(outcome_);
  EXPECT_TRUE(log_.Has("ERROR Failed to connect coordinator updateServerStatus api. code:401."));
}

TEST_F(CoordinatorLinkTest, ACalendarThatCannotBeWrittenStopsNoOther) {
  Report(kMay, R"({"code":200,"response":[{"uuid":"../outside"},
                  {"businessDays":{"2024":[1]},"name":"A&B","uuid":"new","updatedAt":"t"}]})");
  EXPECT_OK(outcome_);
  EXPECT_TRUE(log_.Has("ERROR Failed to upsert BizCal. err = "));
  EXPECT_EQ(MUST(ReadFile(folder_ + "/new.json")),
            R"({"uuid":"new","name":"A\u0026B","updatedAt":"t",)"
            R"("deleted":false,"businessDays":{"2024":[1]}})"
            "\n");
  EXPECT_THAT(Report(kMay, kNoChanges), IsEmpty());
}

TEST_F(CoordinatorLinkTest, AHostMayEndInASlash) {
  ASSERT_OK(settings_.Update(
      [this](ControlManagerConfig& settings) { settings.coordinator.host = server_.Url() + "/"; }));
  EXPECT_THAT(Report(kMay, kNoChanges), ElementsAre("0001-01-01T00:00:00Z"));
  EXPECT_OK(outcome_);
}

TEST_F(CoordinatorLinkTest, DeletingACalendarThatIsNotHereIsNoFailure) {
  Report(kMay, R"({"code":200,"response":[{"uuid":"unknown","name":"Gone","deleted":true}]})");
  EXPECT_OK(outcome_);
  EXPECT_TRUE(log_.Has("Calendar[Gone] already deleted or not found."));
  EXPECT_FALSE(log_.Has("ERROR"));
}

TEST_F(CoordinatorLinkTest, TheCookiesThatTheReportsAnswerSetsGoWithThePull) {
  EXPECT_THAT(Report(kMay, kNoChanges), ElementsAre("0001-01-01T00:00:00Z"));
  EXPECT_OK(outcome_);
  EXPECT_THAT(pull_cookies_, ElementsAre("session=hub-1"));
}

TEST_F(CoordinatorLinkTest, TheAdministrationServicesCertificateIsReadForEachRequest) {
  const http::TestServer secure([this](http::Request& request) { return Answer(request); },
                                http::TestServer::kTls);
  ASSERT_OK(settings_.Update(
      [&](ControlManagerConfig& settings) { settings.coordinator.host = secure.Url(); }));
  EXPECT_THAT(Report(kMay, kNoChanges), IsEmpty());
  EXPECT_THAT(ErrorText(outcome_), HasSubstr("certificate"));

  const std::string file = installation::AdministrationCertificateFile();
  ASSERT_OK(MakeFolders(FolderName(file)));
  ASSERT_OK(WriteFile(file, http::TestServer::Identity().certificate));
  EXPECT_THAT(Report(kMay, kNoChanges), ElementsAre("0001-01-01T00:00:00Z"));
  EXPECT_OK(outcome_);
  EXPECT_THAT(pull_cookies_, ElementsAre("session=hub-1"));
}

// The token and the password speak for this hub: they go to the coordinator of the settings alone.
TEST_F(CoordinatorLinkTest, FollowsNoRedirectThatWouldTakeTheTokenOrPasswordElsewhere) {
  // Every request of the link carries one or the other.
  std::atomic<int> requests_elsewhere = 0;
  const http::Handler elsewhere = [&](http::Request&) -> Result<http::Response> {
    ++requests_elsewhere;
    return http::TextResponse(kMay);
  };
  const http::TestServer plain(elsewhere);
  const http::TestServer secure(elsewhere, http::TestServer::kTls);
  ASSERT_OK(settings_.Update([](ControlManagerConfig& settings) {
    settings.coordinator.password = MUST(installation::EncryptPassword("sesame"));
  }));
  for (const std::string& target : {plain.Url(), secure.Url()}) {
    {
      const std::lock_guard lock(mutex_);
      moved_to_ = target;
    }
    EXPECT_THAT(Report(kMay, kNoChanges), IsEmpty()) << target;
    EXPECT_THAT(ErrorText(outcome_), HasSubstr("refused a redirect")) << target;
    EXPECT_TRUE(link_.TestLogin({}).Is(http::kErrRedirectRefused)) << target;
  }
  EXPECT_EQ(requests_elsewhere, 0);
}

}  // namespace
}  // namespace velmor::control
