/*
 * Checks the manager clients against a FakeManager that speaks real HTTPS: how error replies
 * become messages, which failed runs are still results, and what happens once the manager is gone.
 */
#include "services/control/managers/managers.h"

#include <gmock/gmock.h>

#include "platform/log/log_testing.h"
#include "services/control/managers/manager_testing.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

class ManagersTest : public testing::Test {
 protected:
  // Comes before manager_ and so outlives it, since clients trust the fake's certificate only
  // while the installation lives.
  installation::TestInstallation installation_;
  log::CapturedLog log_;
  FakeManager manager_;
};

TEST_F(ManagersTest, ReadsTheMessageOfAnErrorReply) {
  // `error` is a pattern for the whole message, and an empty one means success, which includes
  // 304. An empty "err" gives way to "error", and a body that is no JSON is quoted in the message.
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {204, "", ""},
      {304, "", ""},
      {400, R"({"err": "first", "error": "second"})", "first"},
      {500, R"({"err": "", "error": "second"})", "second"},
      {500, "{}", "unspecified error"},
      {404, "no route", "cannot parse ApiError, error: .*, data: no route"},
  };
  for (const auto& [status, body, error] : cases) {
    manager_.On("GET /triggers/reload", body, status);
    const Status reloaded = TriggerClient(manager_.Config()).ReloadTriggers({});
    EXPECT_THAT(reloaded ? "" : reloaded.error().Text(), MatchesRegex(error)) << status;
  }
}

TEST_F(ManagersTest, AFailedRunIsAResultWhateverItsStatus) {
  const ActionClient client(manager_.Config());
  manager_.On("POST /action", R"({"success": false, "err": "broken"})", http::kBadRequest);
  EXPECT_EQ(MUST(client.RunAction({}, {.action_id = "a"})).error_output, "broken");
  // Members that are not set are sent as null and not left out.
  EXPECT_THAT(
      manager_.TakeRequests(),
      ElementsAre(R"(POST /action {"action":"a","actiondef":null,"in":null,"tv":null,"tp":null})"));

  // The status is 200 here, but an empty body cannot be decoded, so the run fails and is logged.
  manager_.On("POST /action", "");
  EXPECT_FALSE(client.RunAction({}, {}));
  EXPECT_TRUE(log_.Has("Client(VelmorActionManager) - run action: cannot parse ActionExecution"));
}

TEST_F(ManagersTest, ForwardsUntilTheManagerIsDown) {
  // Optional, so that the server can be ended while the client, which has its own copy of host and
  // port, lives on.
  auto manager = std::make_optional<FakeManager>();
  manager->On("GET /health", R"({"ServiceState": "up"})");
  const ServiceClient client = manager->Client();
  const http::Handler forward = [&](http::Request& request) { return client.Forward(request); };
  EXPECT_EQ(client.GetServiceHealth({}).state, "up");
  EXPECT_EQ(http::Call(forward, "GET", "/health").body, R"({"ServiceState": "up"})");

  manager.reset();
  EXPECT_EQ(client.GetServiceHealth({}).state, "down");
  EXPECT_EQ(http::Call(forward, "GET", "/health").status, http::kBadGateway);
}

}  // namespace
}  // namespace velmor::control
