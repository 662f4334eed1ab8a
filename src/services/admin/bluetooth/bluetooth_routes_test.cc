/*
 * Sends requests to the Bluetooth routes and checks status, reply body and side effects. The
 * fixture joins the routes to a controller that talks to a scripted shell, to a sign-in that reads
 * `role_`, and to a restart function that only counts its calls. A test sets the shell's answers,
 * the role or the restart's outcome, sends a request, and then reads the reply, the configuration
 * file, `restarts_` or the shell's record. A second fixture repeats a few calls as a machine that
 * is not the hub.
 */
#include "services/admin/bluetooth/bluetooth_routes.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "services/admin/bluetooth/bluetooth_testing.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::HasSubstr;

class BluetoothRoutesTest : public ::testing::Test {
 protected:
  explicit BluetoothRoutesTest(bool on_hub = true)
      : controller_(on_hub, false, ShortBluetoothWaits()) {
    // The role is read at each request, so a test can change who is signed in midway. An empty
    // role means that nobody is.
    access_.authenticated_user = [this](http::Request&, std::optional<SessionKind>) {
      return role_.empty() ? std::nullopt
                           : std::optional<SignedInUser>({.username = "ann", .role = role_});
    };
    shell_.Answer("devices", "Device AA:BB:CC:DD:EE:01 Speaker\n");
    AddBluetoothRoutes(api_, routes_);
  }

  http::TestReply Call(std::string method, std::string target, std::string body = {}) {
    return http::Call(api_, std::move(method), std::move(target), std::move(body));
  }

  const StandInBluetoothShell shell_;
  std::string role_ = "admin";
  int restarts_ = 0;
  Status restart_;
  Access access_;
  BluetoothCtl controller_;
  AsyncCommandState commands_;
  // Holds references to the members declared above it. `api_` comes after it and is destroyed
  // first, which keeps the rule that the routes outlive the router.
  const BluetoothRoutes routes_{.access = access_,
                                .controller = controller_,
                                .on_hub = true,
                                .debug = true,
                                .commands = commands_,
                                .restart_bluetooth_manager = [this](const Context&, CommandFlag) {
                                  // The unnamed CommandFlag ends with the call, as it would after
                                  // a real restart, so the next request can take the flag again.
                                  ++restarts_;
                                  return HostCommandResult{.status = restart_, .output = "out"};
                                }};
  http::Router api_;
};

TEST_F(BluetoothRoutesTest, ListingCarriesTheAdvertisingFlag) {
  ASSERT_OK(MakeFolders(FolderName(BleConfFilepath())));
  // The true value here is what the reply shows as "useBLEAdvertise". No "info" answer is written
  // for the speaker, which leaves its icon empty and its three states false.
  ASSERT_OK(WriteFile(BleConfFilepath(), R"({"ContinuousScanEnabled": true, "Other": 1})"));
  const http::TestReply reply = Call("GET", "/getBluetooth");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"useBLEAdvertise":true,"power":true,"scan":false,"devices":[{"name":"Speaker",)"
            R"("addr":"AA:BB:CC:DD:EE:01","icon":"","paired":false,"trusted":false,)"
            R"("connected":false}]})"
            "\n");
  role_.clear();
  EXPECT_THAT(Call("GET", "/getBluetooth").body, HasSubstr(R"("code":401,)"));
}

TEST_F(BluetoothRoutesTest, AdvertisingRestartsTheManagerEvenWithoutAChange) {
  ASSERT_OK(MakeFolders(FolderName(BleConfFilepath())));
  // Both passes send the same value, so the second changes nothing in the file and must still
  // raise `restarts_` to 2.
  for (int i = 1; i <= 2; ++i) {
    const http::TestReply reply = Call("POST", "/setBLEAdvertise", R"({"use":true})");
    EXPECT_EQ(std::pair(reply.status, reply.body), std::pair(200, std::string("\"success\"\n")));
    EXPECT_EQ(restarts_, i);
  }
  EXPECT_THAT(MUST(ReadFile(BleConfFilepath())), HasSubstr(R"("ContinuousScanEnabled": true)"));

  // An absent "use", broken JSON and a text in place of a boolean are refused alike. The later
  // count of 3, two successes and one failed restart, shows that none of these bodies restarted
  // anything.
  for (const std::string_view body : {"{}", "{", R"({"use":"yes"})"}) {
    const http::TestReply reply = Call("POST", "/setBLEAdvertise", std::string(body));
    EXPECT_EQ(std::pair(reply.status, reply.body),
              std::pair(400, std::string(R"("invalid request parameters")")))
        << body;
  }
  // The new flag is written before the restart, so this failed request still leaves false in the
  // file, which the check after the busy reply relies on.
  restart_ = Error("exit status 1");
  const http::TestReply failed = Call("POST", "/setBLEAdvertise", R"({"use":false})");
  EXPECT_EQ(std::pair(failed.status, failed.body),
            std::pair(500, std::string(R"("internal server error")")));
  EXPECT_EQ(restarts_, 3);

  // While another container command runs, the flag stays and nothing is restarted.
  restart_ = {};
  // `install` keeps the one-command flag until the test ends. The request asks for true while the
  // file holds false, so a write that slipped through would show.
  const std::optional<CommandFlag> install = commands_.MarkDockerCmdRunning();
  ASSERT_TRUE(install);
  const http::TestReply busy = Call("POST", "/setBLEAdvertise", R"({"use":true})");
  EXPECT_EQ(std::pair(busy.status, busy.body),
            std::pair(403, std::string(R"("operation not allowed")")));
  EXPECT_EQ(restarts_, 3);
  EXPECT_THAT(MUST(ReadFile(BleConfFilepath())), HasSubstr(R"("ContinuousScanEnabled": false)"));

  // The role is refused with an envelope holding code 403, unlike the bare message that a busy
  // flag gives under status 403.
  role_ = "normal";
  EXPECT_THAT(Call("POST", "/setBLEAdvertise", R"({"use":true})").body,
              HasSubstr(R"("code":403,)"));
}

TEST_F(BluetoothRoutesTest, APinReplyHasNoDevicesAndBadAddressesSendNothing) {
  // The PIN is kept as text: "0042" must not lose its leading zeros.
  shell_.Answer("pair", "[agent] PIN code: 0042\n");
  http::TestReply reply =
      Call("POST", "/connectBluetooth", R"({"addr":"AA:BB:CC:DD:EE:01","icon":"input-keyboard"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"useBLEAdvertise":false,"power":true,"scan":false,"enterPIN":"0042",)"
                        R"("devices":null})"
                        "\n");

  // Taken after the connect, so that any command line sent by the nine refused requests below
  // would raise the count.
  const size_t recorded = shell_.Recorded().size();
  for (const std::string_view path :
       {"/connectBluetooth", "/disconnectBluetooth", "/unregisterBluetooth"}) {
    // The \n is a JSON escape that decodes to a line break. Passed on, it would give the shell a
    // second command, "remove AA:BB:CC:DD:EE:02". The other two bodies lack an address or are not
    // JSON.
    for (const std::string_view body :
         {R"({"addr":"AA:BB:CC:DD:EE:01\nremove AA:BB:CC:DD:EE:02"})", R"({"name":"x"})", "["}) {
      reply = Call("POST", std::string(path), std::string(body));
      EXPECT_EQ(std::pair(reply.status, reply.body),
                std::pair(400, std::string(R"("invalid request parameters")")))
          << path << body;
    }
  }
  EXPECT_EQ(shell_.Recorded().size(), recorded);

  reply = Call("POST", "/scanBluetooth", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr(R"("scan":false,"devices":[{"name":"Speaker")"));
}

class BluetoothElsewhereTest : public BluetoothRoutesTest {
 protected:
  BluetoothElsewhereTest() : BluetoothRoutesTest(false) {}
};

TEST_F(BluetoothElsewhereTest, OffTheHubTheListingIsEmptyAndDevicesCannotChange) {
  // The fixture's own router was built with `on_hub` true, so this test needs another. The base
  // constructor's false reaches only the controller.
  http::Router api;
  const BluetoothRoutes elsewhere{.access = access_,
                                  .controller = controller_,
                                  .on_hub = false,
                                  .commands = commands_,
                                  .restart_bluetooth_manager = routes_.restart_bluetooth_manager};
  AddBluetoothRoutes(api, elsewhere);
  const http::TestReply reply = http::Call(api, "GET", "/getBluetooth");
  EXPECT_EQ(reply.body, R"({"useBLEAdvertise":false,"power":false,"scan":false,"devices":null})"
                        "\n");
  // Off the hub this route is not added at all, hence 404 and not a refusal. The empty record then
  // shows that the listing did not start the shell either.
  EXPECT_EQ(http::Call(api, "POST", "/scanBluetooth", "{}").status, 404);
  EXPECT_TRUE(shell_.Recorded().empty());
}

}  // namespace
}  // namespace velmor::admin
