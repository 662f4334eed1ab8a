#include "services/admin/federation/node_registration.h"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

// A coordinator that answers every node call with `status` and keeps the bodies.
class Coordinator {
 public:
  Coordinator()
      : server_(
            [this](http::Request& request) -> Result<http::Response> {
              const std::string body = TRY(request.ReadBody());
              std::this_thread::sleep_for(delay);
              const std::lock_guard lock(mutex_);
              calls_.emplace_back(request.Path(), body);
              return http::ContentResponse("text/plain", "refused here", status);
            },
            http::TestServer::kTls) {}

  std::string Host() const { return server_.Address(); }
  std::vector<std::pair<std::string, std::string>> Calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  int status = 200;
  // Before each answer, as a coordinator on a busy machine takes to make a node's keys.
  Duration delay{0};

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
  http::TestServer server_;
};

class NodeRegistrationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(installation::ConfigPath("marbeck/conf")));
    ASSERT_OK(MakeFolders(HostPath("etc")));
    ASSERT_OK(WriteFile(HostPath("etc/hostname"), " kitchen\n"));
    WriteSettings(R"({"ServerId":"hub-7","Maintenance":{"LogSaveDays":9}})");
  }

  void WriteSettings(std::string_view content) {
    ASSERT_OK(WriteFile(installation::HubSettingsFile(), content));
  }
  Value Settings() { return MUST(json::Parse(MUST(ReadFile(installation::HubSettingsFile())))); }

  installation::TestInstallation installation_;
  std::unique_ptr<ServiceModes> modes_ = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  std::vector<bool> switched_;
  int restarts_ = 0;
  NodeLink link_{.modes = *modes_,
                 .external_auth = [this](bool on) -> Status {
                   switched_.push_back(on);
                   return {};
                 },
                 .restart_control_manager = [this](const Context&) -> HostCommandResult {
                   ++restarts_;
                   return {.status = Error("exit status 1"), .output = "no such container"};
                 }};
};

TEST_F(NodeRegistrationTest, JoiningWithAPortLinksTheHubOnlyWhenTheCoordinatorTakesIt) {
  Coordinator coordinator;
  coordinator.status = 409;
  const Status refused = RegisterNode({}, link_, coordinator.Host(), "hub-pass");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "coordinator /api/registerNode error, 409 refused here");
  EXPECT_EQ(Settings()["Coordinator"], Value());
  EXPECT_EQ(restarts_, 0);

  coordinator.status = 200;
  ASSERT_OK(RegisterNode({}, link_, coordinator.Host(), "hub-pass"));
  const auto [path, body] = coordinator.Calls().back();
  EXPECT_EQ(path, "/api/registerNode");
  const Value sent = MUST(json::Parse(body));
  // The probe of port 443 fails for a host with a port: the host comes from the name.
  EXPECT_EQ(body.substr(0, body.find(':')), R"({"accessToken")");
  EXPECT_THAT(body, HasSubstr(R"("name":"kitchen","vssId":"hub-7","host":"kitchen.local",)"
                              R"("hubAccountPassword":"hub-pass","LoomixVersion":""})"));
  EXPECT_TRUE(coordinator::VerifyOneTimeToken(MUST(installation::NodeSubject()) + "kitchen",
                                              *sent["accessToken"].IfText()));

  const Value settings = Settings();
  EXPECT_EQ(*settings["Coordinator"]["Host"].IfText(), "https://" + coordinator.Host() + "/");
  EXPECT_EQ(MUST(installation::DecryptPassword(*settings["Coordinator"]["Password"].IfText())),
            "hub-pass");
  EXPECT_EQ(*settings["Maintenance"]["LogSaveDays"].IfDouble(), 9);
  EXPECT_EQ(modes_->MainCoordinator(), coordinator.Host());
  EXPECT_EQ(switched_, std::vector<bool>{true});
  EXPECT_EQ(restarts_, 1);
}

TEST_F(NodeRegistrationTest, JoiningWaitsForASlowCoordinatorUntilTheCallerGivesUp) {
  // The hub that gave up on a coordinator that went on to register it could not join again.
  Coordinator coordinator;
  coordinator.delay = std::chrono::seconds(11);
  ASSERT_OK(RegisterNode({}, link_, coordinator.Host(), "hub-pass"));
  EXPECT_EQ(*Settings()["Coordinator"]["Host"].IfText(), "https://" + coordinator.Host() + "/");

  WriteSettings(R"({"ServerId":"hub-7"})");
  coordinator.delay = std::chrono::seconds(2);
  const CancelableContext impatient = Context().WithTimeout(std::chrono::milliseconds(200));
  const Status given_up = RegisterNode(impatient, link_, coordinator.Host(), "hub-pass");
  ASSERT_FALSE(given_up);
  EXPECT_THAT(given_up.error().Text(), HasSubstr("coordinator /api/registerNode error, "));
  EXPECT_EQ(Settings()["Coordinator"], Value());
}

TEST_F(NodeRegistrationTest, LeavingClearsTheLinkWhateverTheCoordinatorSays) {
  // Without a link nothing is sent and nothing changes.
  const auto [nothing_local, nothing_remote] = UnregisterNode({}, link_);
  EXPECT_OK(nothing_local);
  EXPECT_OK(nothing_remote);
  EXPECT_EQ(restarts_, 0);

  Coordinator coordinator;
  ASSERT_OK(RegisterNode({}, link_, coordinator.Host(), "hub-pass"));
  coordinator.status = 404;
  const auto [local, remote] = UnregisterNode({}, link_);
  EXPECT_OK(local);
  EXPECT_OK(remote);
  const auto [path, body] = coordinator.Calls().back();
  EXPECT_EQ(path, "/api/unregisterNode");
  EXPECT_THAT(body, HasSubstr(R"("hubId":"hub-7"})"));
  EXPECT_EQ(*Settings()["Coordinator"]["Host"].IfText(), "");
  EXPECT_EQ(modes_->MainCoordinator(), "");
  EXPECT_EQ(switched_, (std::vector<bool>{true, false}));

  // A coordinator that is gone: the hub leaves all the same, and learns why it could not say so.
  WriteSettings(
      R"({"ServerId":"hub-7","Coordinator":{"Host":"https://127.0.0.1:1/","Password":"x"}})");
  const auto [left, unheard] = UnregisterNode({}, link_);
  EXPECT_OK(left);
  EXPECT_FALSE(unheard);
  EXPECT_EQ(*Settings()["Coordinator"]["Host"].IfText(), "");
  EXPECT_EQ(restarts_, 3);
}

TEST_F(NodeRegistrationTest, TheNewNameAndAddressGoOnlyToALinkedCoordinator) {
  Coordinator coordinator;
  ASSERT_OK(UpdateManagedNodeNameAddr({}, "pantry", "10.1.2.3"));
  EXPECT_TRUE(coordinator.Calls().empty());

  ASSERT_OK(RegisterNode({}, link_, coordinator.Host(), "hub-pass"));
  coordinator.status = 404;
  ASSERT_OK(UpdateManagedNodeNameAddr({}, "pantry", "10.1.2.3"));
  const auto [path, body] = coordinator.Calls().back();
  EXPECT_EQ(path, "/api/updateTrustedServer");
  EXPECT_THAT(
      body,
      HasSubstr(R"("vssId":"hub-7","name":"pantry","host":"10.1.2.3","ipv4Addr":"10.1.2.3"})"));
  coordinator.status = 500;
  EXPECT_EQ(UpdateManagedNodeNameAddr({}, "pantry", "10.1.2.3").error().Text(),
            "coordinator /api/updateTrustedServer error, 500 refused here");
}

TEST_F(NodeRegistrationTest, TheDescriptionTakesItsNameHostAndHubFromTheInstallation) {
  const struct {
    std::string name;
    std::string host;
  } cases[] = {{"", "kitchen.local"}, {"hub.example", "hub.example"}, {"a.b/c", "a.b/c.local"}};
  for (const auto& [name, host] : cases) {
    RegisterNodeRequest node{.name = name};
    ASSERT_OK(node.Initialize("pw"));
    EXPECT_EQ(node.host, host) << name;
    EXPECT_EQ(node.hub_id, "hub-7");
    EXPECT_EQ(node.hub_password, "pw");
  }
  WriteSettings("{}");
  RegisterNodeRequest node;
  EXPECT_EQ(node.Initialize("pw").error().Text(), "missing ServerID (HubID)");
}

TEST(PrivateAddressTest, OnlyTheThreeRangesOfIPv4Count) {
  const struct {
    std::string_view address;
    bool is_private;
  } cases[] = {{"10.0.0.1", true},     {"172.16.5.4", true},     {"172.31.255.255", true},
               {"172.32.0.1", false},  {"192.168.1.1", true},    {"192.169.1.1", false},
               {"169.254.1.1", false}, {"100.64.0.1", false},    {"127.0.0.1", false},
               {"fd00::1", false},     {"::ffff:10.0.0.1", true}};
  for (const auto& [address, is_private] : cases) {
    EXPECT_EQ(IsPrivateIP(*net::IpAddress::Parse(address)), is_private) << address;
  }
}

}  // namespace
}  // namespace velmor::admin

namespace velmor::admin {
namespace {

TEST(SensorPushTest, TheLabelsGoUnderTheClientsHubIdWhateverTheFileSays) {
  const installation::TestInstallation installation;
  std::string received;
  const http::TestServer coordinator([&received](http::Request& request) -> Result<http::Response> {
    received = TRY(request.ReadBody());
    return http::ContentResponse("application/json", R"({"code":200,"message":"success"})");
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string layout = folder.Path("idmapLayout.json");
  ASSERT_OK(WriteFile(layout, R"({"HubId":"someone-else","Areas":[{"Id":"a1"}]})"));
  const coordinator::Client client(coordinator.Url(), "hub-7");
  ASSERT_OK(SensorPushUploadLabels({}, client, layout));
  EXPECT_EQ(received, R"({"Areas":[{"Id":"a1"}],"HubId":"hub-7"})");

  ASSERT_OK(WriteFile(layout, "[]"));
  EXPECT_FALSE(SensorPushUploadLabels({}, client, layout));
}

}  // namespace
}  // namespace velmor::admin
