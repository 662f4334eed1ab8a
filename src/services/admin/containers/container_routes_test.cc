#include "services/admin/containers/container_routes.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

class ContainerRoutesTest : public ::testing::Test {
 protected:
  ContainerRoutesTest() {
    access_.authenticated_user = [this](http::Request&, std::optional<SessionKind>) {
      return role_.empty() ? std::nullopt
                           : std::optional<SignedInUser>({.username = "ann", .role = role_});
    };
    AddContainerRoutes(api_, {.access = access_,
                              .databases_open = [this] { return databases_open_.load(); },
                              .modes = *modes_,
                              .commands = commands_,
                              .containers = containers_,
                              .control = control_,
                              .jobs = jobs_});
    AddRecordingProgram(bin_, "docker", record_, R"(
      [ "$1" = ps ] && exit 0
      [ -e "$HOLD" ] && while [ ! -e "$HOLD.go" ]; do sleep 0.01; done; :)");
  }

  http::TestReply Call(std::string method, std::string target, std::string body = {}) {
    return http::Call(api_, std::move(method), std::move(target), std::move(body));
  }

  void SetUpContainers() {
    ASSERT_OK(MakeFolders(CmDataDir()));
    ASSERT_OK(WriteFile(JoinPath(CmDataDir(), "dockerinit.stage"), ""));
  }

  const installation::TestInstallation installation_;
  const std::string bin_ = JoinPath(installation_.Root(), "usr/bin");
  const std::string record_ = JoinPath(installation_.Root(), "record");
  const ScopedEnvironment path_{"PATH", bin_};
  const ScopedEnvironment hold_{"HOLD", JoinPath(installation_.Root(), "hold")};
  const http::TestServer control_server_{[](http::Request&) -> Result<http::Response> {
                                           return http::ContentResponse(
                                               "application/json",
                                               R"({"LoomixVersion":"6.2.4","PlatformOS":"x64"})");
                                         },
                                         http::TestServer::kTls};
  const ScopedEnvironment port_{"VELMOR_CONTROL_MANAGER_PORT",
                                fmt::format("{}", control_server_.Port())};
  const ControlManagerClient control_ = MUST(ControlManagerClient::Make());
  const std::unique_ptr<ServiceModes> modes_ = MUST(ServiceModes::Make("", "6.2.4", {}, false));
  std::string role_ = "admin";
  std::atomic<bool> databases_open_ = true;
  Access access_;
  AsyncCommandState commands_;
  HubContainers containers_;
  MaintenanceJobs jobs_;  // After what the jobs use.
  http::Router api_;
};

TEST_F(ContainerRoutesTest, GatesAnswerTheEnvelopeAndErrorsAreBare) {
  role_ = "normal";
  http::TestReply reply = Call("POST", "/controlLoomix", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, ::testing::HasSubstr(R"("code":403)"));
  role_.clear();
  EXPECT_THAT(Call("GET", "/listVersions").body, ::testing::HasSubstr(R"("code":401)"));

  role_ = "admin";
  reply = Call("POST", "/controlLoomix", "not json");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"("invalid request parameters")");
  reply = Call("GET", "/listVersions");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"loomixRunning":"6.2.4","loomixVersions":[],"coordinatorRunning":"",)"
                        R"("coordinatorVersions":null})"
                        "\n");
}

TEST_F(ContainerRoutesTest, OneCommandAtATimeAndTheOthersAreRefused) {
  SetUpContainers();
  EXPECT_EQ(Call("POST", "/controlLoomix", "{}").body, R"("success")");
  EXPECT_THAT(MUST(ReadFile(record_)), ::testing::HasSubstr("docker [stop] [loomix-aps-1]"));

  ASSERT_OK(WriteFile(JoinPath(installation_.Root(), "hold"), ""));
  http::TestReply first;
  std::thread restart([&] { first = Call("GET", "/restartLoomix?async=true"); });
  while (!commands_.Snapshot().running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const http::TestReply second = Call("POST", "/controlLoomix", R"({"start":true})");
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body, R"("operation not allowed")");
  // The status answers while the command runs.
  EXPECT_EQ(Call("GET", "/getLoomixCoordinatorStatus").status, 200);
  ASSERT_OK(WriteFile(JoinPath(installation_.Root(), "hold.go"), ""));
  restart.join();
  EXPECT_EQ(first.body, R"("success")");
  EXPECT_FALSE(commands_.Snapshot().running);
}

TEST_F(ContainerRoutesTest, ProgressTellsTheLastBackgroundCommand) {
  EXPECT_EQ(Call("POST", "/getInstallProgress", "{}").body, R"({"pid":0,"progress":0})"
                                                            "\n");
  commands_.Begin(4242, kOpeInstallLoomix);
  commands_.UpdateProgress(80);
  commands_.Fail(Errorf("exit status 2"), 2);
  EXPECT_EQ(Call("POST", "/getAsyncAPIProgress", R"({"pid":4242})").body,
            R"({"pid":4242,"progress":80,"errorMessage":"Network error","errorCode":2})"
            "\n");
  EXPECT_EQ(Call("POST", "/getAsyncAPIProgress", R"({"pid":17})").body,
            R"({"pid":17,"progress":0,"errorMessage":"No such pid"})"
            "\n");

  // While the databases are closed nobody can sign in, and none is asked for.
  role_.clear();
  databases_open_ = false;
  commands_.Begin(1000007, kOpeBackup);
  commands_.Fail(Errorf("archive failed"), 0);
  EXPECT_EQ(Call("POST", "/getInstallProgress", R"({"pid":1000007})").body,
            R"({"pid":1000007,"progress":0,"errorMessage":"Internal error"})"
            "\n");
  databases_open_ = true;
  EXPECT_THAT(Call("POST", "/getInstallProgress", "{}").body,
              ::testing::HasSubstr(R"("code":401)"));
}

}  // namespace
}  // namespace velmor::admin
