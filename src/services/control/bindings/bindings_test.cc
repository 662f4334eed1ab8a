#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "platform/log/log_testing.h"
#include "services/control/bindings/fetcher.h"
#include "services/control/managers/manager_testing.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

class BindingsTest : public testing::Test {
 protected:
  installation::TestInstallation installation_;
  log::CapturedLog log_;
  FakeManager manager_;
};

TEST_F(BindingsTest, ADeviceClientEscapesIdentifiersAndWantsABindingBack) {
  DeviceClient client(manager_.Client(), "tollick", "/zigbee/virtuals");
  manager_.On("POST /zigbee/virtuals/a%2Fb/unlisten", "");

  EXPECT_FALSE(client.UpdateVirtualDeviceEnable({}, "a/b", false));
  EXPECT_THAT(manager_.TakeRequests(), ElementsAre("POST /zigbee/virtuals/a%2Fb/unlisten null"));
  EXPECT_TRUE(log_.Has("Client(tollick) - unlisten to device: cannot parse VirtualDevice"));
}

TEST_F(BindingsTest, TheMqttListIsKeptUntilAChangeSucceeds) {
  MqttClient client(manager_.Client());
  EXPECT_EQ(ErrorText(client.GetVirtualDevices({})),
            "Fail to get virtual device in mqtt manager: 404 Not Found");

  manager_.On("GET /mqtt/virtuals", R"([{"Id": "b", "PhysicalDeviceId": "d", "Enable": true}])");
  const VirtualDevices listed = {{.id = "b", .device_id = "d", .enabled = true}};
  EXPECT_EQ(MUST(client.GetVirtualDevices({})), listed);

  manager_.On("GET /mqtt/virtuals", "null");
  EXPECT_FALSE(client.DeleteVirtualDevice({}, "b"));
  EXPECT_EQ(MUST(client.GetVirtualDevices({})), listed);

  manager_.On("DELETE /mqtt/virtuals/b", "");
  EXPECT_OK(client.DeleteVirtualDevice({}, "b"));
  EXPECT_THAT(MUST(client.GetVirtualDevices({})), IsEmpty());
}

// A change that failed after its request reached the manager may have been made all the same: the
// next listing asks. One refused as a bad request changed nothing, and the list stays.
TEST_F(BindingsTest, AChangeThatMayHaveBeenMadeMarksTheListAlsoWhenItFails) {
  MqttClient mqtt(manager_.Client());
  IvarClient ivar(manager_.Config());
  manager_.On("GET /mqtt/virtuals", "[]");
  manager_.On("GET /ivar/internal/virtual/servers", "[]");
  EXPECT_THAT(MUST(mqtt.GetVirtualDevices({})), IsEmpty());
  EXPECT_THAT(MUST(ivar.GetVirtualDevices({})), IsEmpty());
  manager_.On("GET /mqtt/virtuals", R"([{"Id": "b", "Enable": true}])");
  manager_.On("GET /ivar/internal/virtual/servers", R"([{"Id": "b", "Enabled": true}])");
  const VirtualDevices changed = {{.id = "b", .enabled = true}};

  // Switched, with a reply that holds no binding.
  manager_.On("POST /mqtt/virtuals/b/listen", "");
  manager_.On("PUT /ivar/internal/virtual/servers/b/listen", "");
  EXPECT_FALSE(mqtt.UpdateVirtualDeviceEnable({}, "b", true));
  EXPECT_FALSE(ivar.UpdateVirtualDeviceEnable({}, "b", true));
  EXPECT_EQ(MUST(mqtt.GetVirtualDevices({})), changed);
  EXPECT_EQ(MUST(ivar.GetVirtualDevices({})), changed);

  // Refused, and then failing half-way.
  manager_.On("GET /mqtt/virtuals", "[]");
  manager_.On("PUT /virtuals/b", R"({"error": "no such layer"})", http::kBadRequest);
  EXPECT_FALSE(mqtt.UpdateVirtualDevice({}, "b", {}));
  EXPECT_EQ(MUST(mqtt.GetVirtualDevices({})), changed);
  manager_.On("PUT /virtuals/b", R"({"error": "database locked"})", http::kInternalServerError);
  EXPECT_FALSE(mqtt.UpdateVirtualDevice({}, "b", {}));
  EXPECT_THAT(MUST(mqtt.GetVirtualDevices({})), IsEmpty());
}

TEST_F(BindingsTest, AMarkThatIsSetDuringAListingOutlastsIt) {
  std::optional<IvarClient> client;
  std::atomic<int> listings = 0;
  const http::TestServer server(
      [&](http::Request&) {
        if (++listings == 1) client->MarkForReload();
        return http::TextResponse("[]");
      },
      http::TestServer::kTls);
  client.emplace(ManagerConfig{.host = "127.0.0.1", .https_port = server.Port()});

  for (int round = 0; round < 3; ++round) EXPECT_OK(client->GetVirtualDevices({}));
  EXPECT_EQ(listings, 2);
}

TEST_F(BindingsTest, AnEventThatIsRefusedIsOnlyLogged) {
  IvarClient(manager_.Config()).SendEvent({}, {"Changed", "x"});
  EXPECT_THAT(manager_.TakeRequests(),
              ElementsAre(R"(POST /ivar/internal/event {"Type":"Changed","Args":"x"})"));
  EXPECT_TRUE(log_.Has("Fail to post event to ivar manager. host:127.0.0.1. status:404 Not Found"));
}

TEST_F(BindingsTest, AFetchPassesOverFailuresAndPrefersTheLastOfTwoNamesakes) {
  DeviceClient first(manager_.Client(), "first", "/first");
  DeviceClient failing(manager_.Client(), "failing", "/failing");
  DeviceClient last(manager_.Client(), "last", "/last");
  manager_.On("GET /first", R"([{"Id": "b", "LayerId": "l"}])");
  manager_.On("GET /last", R"([{"Id": "b", "LayerId": "l", "Name": "last"}])");

  const VirtualDeviceCollection fetched =
      VirtualDeviceFetcher({{&first}, {&failing}, {&last}}).Fetch({});
  EXPECT_EQ(fetched.WithId("b")->client, &last);
  EXPECT_THAT(fetched.All(), ElementsAre(testing::Field(&VirtualDevice::name, "last")));
  EXPECT_THAT(fetched.BelongsToLayer("l"), SizeIs(2));
}

TEST_F(BindingsTest, AFetchAsksEveryManagerAtOnceAndKeepsTheirOrder) {
  // Each answers only once both have been asked, as two managers that hang would make a listing
  // wait: asked in turn, the first would give up before the second heard of the listing.
  std::mutex mutex;
  std::condition_variable asked;
  int arrived = 0;
  const auto answering = [&](std::string body) {
    return [&, body](http::Request&) -> Result<http::Response> {
      std::unique_lock lock(mutex);
      ++arrived;
      asked.notify_all();
      if (!asked.wait_for(lock, 5s, [&] { return arrived >= 2; })) return Error("alone");
      return http::TextResponse(body);
    };
  };
  const http::TestServer first(answering(R"([{"Id": "a"}])"), http::TestServer::kTls);
  const http::TestServer second(answering(R"([{"Id": "b"}])"), http::TestServer::kTls);
  const auto client_of = [](const http::TestServer& server) {
    return ServiceClient(ManagerConfig{.host = "127.0.0.1", .https_port = server.Port()}, 2s);
  };
  DeviceClient later(client_of(second), "later", "/virtuals");
  DeviceClient earlier(client_of(first), "earlier", "/virtuals");

  const VirtualDeviceCollection fetched =
      VirtualDeviceFetcher({{&earlier}, {&later}}).Fetch(Context().WithTimeout(30s));
  EXPECT_THAT(fetched.All(), ElementsAre(testing::Field(&VirtualDevice::id, "a"),
                                         testing::Field(&VirtualDevice::id, "b")));
}

}  // namespace
}  // namespace velmor::control
