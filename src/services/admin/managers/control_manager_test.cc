#include "services/admin/managers/control_manager.h"

#include <gmock/gmock.h>

#include <mutex>

#include "base/environment_testing.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;

struct Seen {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

// A control manager over TLS with the platform certificate, which the installation trusts.
class ControlManagerTest : public ::testing::Test {
 protected:
  Result<http::Response> Answer(http::Request& request) {
    Seen seen{.method = request.method,
              .target = request.Target(),
              .content_type = std::string(request.headers.Get("Content-Type")),
              .body = request.ReadBody().value_or("")};
    const std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    const std::string& target = seen.target;
    if (target == "/api/loomixinfo/base") {
      return http::ContentResponse("application/json", R"({"ServerId":"hub-7","PlatformOS":"x64",
          "LoomixVersion":"6.2.4","Hostname":"porch","Addresses":[{"IPv4":"10.0.0.5","IPv6":""}],
          "TimeZoneName":"Asia/Tokyo","TimeZoneOffset":"+09:00","Uuid":"ignored"})");
    }
    if (target == "/api/loomixinfo/disk") {
      return http::ContentResponse("application/json",
                                   R"({"FreeSpace":1.5,"FreeSpaceUnit":"GB","TotalSpace":8})");
    }
    if (target == "/api/zigbee/dongles") {
      return http::ContentResponse("application/json", "not json");
    }
    if (target.starts_with("/api/inference/models/")) {
      if (request.method == "PUT") return http::EmptyResponse();
      return http::ContentResponse("application/json", R"({"error":"model not found","detail":""})",
                                   404);
    }
    return http::TextResponse("broken", 503);
  }

  std::vector<Seen> SeenRequests() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

  const installation::TestInstallation installation_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  const http::TestServer server_{[this](http::Request& request) { return Answer(request); },
                                 http::TestServer::kTls};
  const ScopedEnvironment port_{"VELMOR_CONTROL_MANAGER_PORT", fmt::format("{}", server_.Port())};
  const ControlManagerClient client_ = MUST(ControlManagerClient::Make());
};

TEST_F(ControlManagerTest, ReadsTheFieldsOfTheRepliesItUses) {
  const LoomixInfo info = MUST(client_.GetLoomixInfo({}));
  EXPECT_EQ(info.server_id, "hub-7");
  EXPECT_EQ(info.loomix_version, "6.2.4");
  ASSERT_EQ(info.addresses.size(), 1u);
  EXPECT_EQ(info.addresses[0].ipv4, "10.0.0.5");
  EXPECT_EQ(info.time_zone_name, "Asia/Tokyo");
  EXPECT_EQ(MUST(client_.DiskFree({})), 1536);
  EXPECT_FALSE(client_.GetZigbeeInfo({}));
}

TEST_F(ControlManagerTest, FailuresNameThePathTheStatusLineAndTheManagersWords) {
  EXPECT_EQ(ErrorText(client_.SetModelDeployed({}, false, "people", "")),
            "/api/inference/models/people failed, 404 Not Found, model not found");
  EXPECT_EQ(ErrorText(client_.GetLoomixCoordStatus({})),
            "/api/loomixinfo/coordStatus failed, 503 Service Unavailable");
  EXPECT_OK(client_.SetModelDeployed({}, true, "people/../x?y", "https://files/people.zip"));
  EXPECT_FALSE(client_.SetModelDeployed({}, true, "..", "https://files/people.zip"));

  const std::vector<Seen> seen = SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].target, "/api/inference/models/people%2F..%2Fx%3Fy");
  EXPECT_EQ(seen[2].body, R"({"Url":"https://files/people.zip"})");
  EXPECT_EQ(seen[2].content_type, "");
}

TEST_F(ControlManagerTest, AManagerThatIsNotRunningFailsWithTheTransportsError) {
  const ScopedEnvironment port("VELMOR_CONTROL_MANAGER_PORT", "1");
  const Result<LoomixInfo> info = MUST(ControlManagerClient::Make()).GetLoomixInfo({});
  ASSERT_FALSE(info);
  EXPECT_THAT(ErrorText(info), ::testing::HasSubstr("/api/loomixinfo/base"));
}

TEST(ControlManagerLimitsTest, ADeploymentWaitsForTheManagersDownloadPastTheLimitOfOtherCalls) {
  const http::TestServer slow(
      [](http::Request& request) -> Result<http::Response> {
        TRY(request.GetContext().Sleep(std::chrono::milliseconds(600)));
        return http::ContentResponse("application/json", "{}");
      },
      http::TestServer::kTls);
  const ControlManagerClient client(
      http::Client({.loopback_certificate = http::TestServer::Identity().certificate,
                    .timeout = std::chrono::milliseconds(200)}),
      std::string(TrimSuffix(slow.Url(), "/")));
  EXPECT_TRUE(client.GetLoomixInfo({}).Is(kErrDeadlineExceeded));
  EXPECT_OK(client.SetModelDeployed({}, true, "people", "https://localhost/download/model/p.zip"));
}

TEST(ControlManagerRepliesTest, NamesVersionsAndFreeSpace) {
  EXPECT_EQ((LoomixInferenceModel{.name = "people", .version = 0}).NameWithVersion(), "people");
  EXPECT_EQ((LoomixInferenceModel{.name = "people", .version = 1}).NameWithVersion(), "people");
  EXPECT_EQ((LoomixInferenceModel{.name = "people", .version = 12}).NameWithVersion(), "people.12");

  EXPECT_EQ(ZigbeeVersionString({}), "");
  EXPECT_EQ(ZigbeeVersionString({{.version = {2, 0, 5, 1}}}), "");
  EXPECT_EQ(ZigbeeVersionString({{.version = {1, 3, 0, 0}}, {.version = {9, 9, 9, 9}}}), "1.3.0.0");

  const struct {
    double space;
    std::string_view unit;
    double megabytes;
  } cases[] = {{1.5, "GB", 1536}, {512, "KB", 0.5},       {3000000, "B", 3000000 / 1048576.0},
               {7, "MB", 7},      {2, "TB", 2 * 1048576}, {1, "PB", 1073741824}};
  for (const auto& [space, unit, megabytes] : cases) {
    EXPECT_DOUBLE_EQ(FreeSpaceInMegabytes({space, std::string(unit)}), megabytes) << unit;
  }
}

}  // namespace
}  // namespace velmor::admin
