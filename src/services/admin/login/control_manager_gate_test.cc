#include "services/admin/login/control_manager_gate.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/users/default_admin.h"
#include "services/admin/users/user_store.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

class ControlManagerGateTest : public testing::Test {
 protected:
  ControlManagerGateTest() {
    User hub = MakeUser("org", "Org", "hub-7", "hub-pass-7");
    hub.role = std::string(kRoleHubAccount);
    EXPECT_OK(InsertUser(store_->Primary(), hub));
    User normal = MakeUser("org", "Org", "kim", "kim-pass-1");
    normal.role = std::string(kRoleNormal);
    EXPECT_OK(InsertUser(store_->Primary(), normal));
  }

  // Answers the admitted user's name.
  http::TestReply Ask(std::string_view hub_id, http::Headers headers) {
    const http::Handler handler = [&](http::Request& request) -> Result<http::Response> {
      Gated gated = AuthenticateControlManager(request, *store_, authentication_, hub_id);
      if (!gated) return std::move(gated.refusal);
      return Envelope(200, kMessageSuccess, Value(gated.user->username)).Put();
    };
    return http::Call(handler, {.method = "POST", .target = "/api/x", .headers = headers});
  }

  std::string TokenFor(std::string_view hub_id) {
    return coordinator::GenerateOneTimeToken(MUST(installation::StatusSubject()) +
                                             std::string(hub_id));
  }

  const installation::TestInstallation installation_;
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  SettingsRecord record_{folder_.Path("data"), "default-pass",
                         [](std::string_view) { return Status(); }};
  std::unique_ptr<Store> store_ =
      MUST(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                 .extensions = {UsersStoreExtension("default-pass")}}));
  const CookieSessions sessions_{"0123456789abcdef", std::nullopt};
  Authentication authentication_{*store_, sessions_};
};

TEST_F(ControlManagerGateTest, AHubShowsItselfByItsTokenAndOthersBySession) {
  const http::TestReply admitted =
      Ask("hub-7", {{std::string(coordinator::kTokenHeader), TokenFor("hub-7")}});
  EXPECT_THAT(admitted.body, HasSubstr(R"("response":"hub-7")"));
  const http::TestReply foreign =
      Ask("hub-7", {{std::string(coordinator::kTokenHeader), TokenFor("hub-8")}});
  EXPECT_THAT(foreign.body, HasSubstr(R"("code":400)"));
  const http::TestReply unknown =
      Ask("hub-8", {{std::string(coordinator::kTokenHeader), TokenFor("hub-8")}});
  EXPECT_THAT(unknown.body, HasSubstr(R"("code":404)"));
  // A valid token named after someone who is no hub account admits nobody.
  for (const std::string_view person : {std::string_view("kim"), kDefaultAdminName}) {
    const http::TestReply impostor =
        Ask(person, {{std::string(coordinator::kTokenHeader), TokenFor(person)}});
    EXPECT_THAT(impostor.body, HasSubstr(R"("code":404)")) << person;
  }
  EXPECT_THAT(Ask("hub-7", {}).body, HasSubstr(R"("code":401)"));

  // Without a token the session decides: an administrator passes.
  http::Headers reply;
  const User admin = *MUST(FindUserByName(store_->Primary(), kDefaultAdminName, Hidden::kLeftOut));
  sessions_.Save(reply, {.user_id = admin.user_id}, false);
  const std::string cookie(reply.Get("Set-Cookie"));
  EXPECT_THAT(Ask("hub-7", {{"Cookie", cookie.substr(0, cookie.find(';'))}}).body,
              HasSubstr(R"("response":"velmor")"));
  const User kim = *MUST(FindUserByName(store_->Primary(), "kim", Hidden::kLeftOut));
  http::Headers other;
  sessions_.Save(other, {.user_id = kim.user_id}, false);
  const std::string refused(other.Get("Set-Cookie"));
  EXPECT_THAT(Ask("", {{"Cookie", refused.substr(0, refused.find(';'))}}).body,
              HasSubstr(R"("code":403)"));
}

}  // namespace
}  // namespace velmor::admin
