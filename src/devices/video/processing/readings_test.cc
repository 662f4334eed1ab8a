/*
 * Posts readings through a real sender to a TLS test server, which decodes each one and puts it in
 * a channel for the test to inspect. The sender returns after the server has answered, so the
 * tests look at the channel and the log straight after the call, without waiting. The bindings
 * come from the base fixture's store, which the sender reads.
 */
#include "devices/video/processing/readings.h"

#include "base/channel.h"
#include "devices/common/store/bindings_testing.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/paths.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using readings::Datareadings;

class ReadingSenderTest : public devices::BindingsFixture {
 protected:
  // Refuses the readings of the kind "refused".
  Result<http::Response> Receive(http::Request& request) {
    const auto reading = TRY(json::Decode<Datareadings>(TRY(request.ReadBody())));
    if (reading.origin.kind_id == "refused") return http::EmptyResponse(http::kBadRequest);
    // Done before the response is given, so the reading is in the channel by the time the sender
    // returns. Refused readings do not get here.
    TRY(received_.Send(request.GetContext(), reading));
    return http::EmptyResponse(http::kOk);
  }

  Configuration TriggerManagerAt(uint16_t port) {
    Configuration configuration;
    configuration.listen.cert_path = installation::CertificateFolder();
    configuration.peers.trigger_manager = {"127.0.0.1", port};
    return configuration;
  }

  installation::TestInstallation installation_;
  // The order of these members matters: the server's handler writes to `received_`, and the sender
  // needs the server's port.
  Channel<Datareadings> received_{16};
  http::TestServer server_{std::bind_front(&ReadingSenderTest::Receive, this),
                           http::TestServer::kTls};
  ReadingSender sender_{TriggerManagerAt(server_.Port()), store_};
};

TEST_F(ReadingSenderTest, FilesEachValueUnderTheOldestBindingOfItsCameraAndKind) {
  const std::string first = Bind("cam", "kind");
  ASSERT_OK(store_.Create({.id = "00000000-0000-4000-8000-000000000002",
                           .device_id = "cam",
                           .kind_id = "kind",
                           .area_id = "later"}));
  // The first binding is changed after the second was made, and still counts as the oldest.
  ASSERT_OK(bindings_.Update(first, {.area_id = "area", .layer_id = "layer"}));

  sender_.OnProcessedDataReady({"cam", "kind", Object{{"b", 1}, {"a", "x"}}});
  ASSERT_EQ(received_.Size(), 1);
  const Datareadings reading = MUST(received_.Receive(Context()));
  EXPECT_EQ(reading.origin, (readings::Origin{"area", "layer", "kind", first, "cam"}));
  EXPECT_EQ(reading.origin.virtual_device_id.size(), 36);
  EXPECT_EQ(readings::DataTypeName(reading.data_type), "json");
  // The keys come out sorted, although the object was written with "b" first.
  EXPECT_EQ(reading.data, R"({"a":"x","b":1})");
  EXPECT_TRUE(reading.timestamp.ends_with("Z"));

  // A model without an output format gives an empty text.
  sender_.OnProcessedDataReady({"cam", "kind", nullptr});
  EXPECT_EQ(MUST(received_.Receive(Context())).data, "");

  // Nothing is bound to this pair.
  sender_.OnProcessedDataReady({"cam", "other", 1});
  EXPECT_EQ(received_.Size(), 0);
}

TEST_F(ReadingSenderTest, ARefusalIsLoggedBeforeTheReading) {
  Bind("cam", "refused");
  sender_.OnProcessedDataReady({"cam", "refused", 7});
  EXPECT_TRUE(log_.Has("ERROR fail to send data reading to loomix"));
  EXPECT_TRUE(log_.Has("from cam - (int)7"));

  // A trigger manager that is not there is no better.
  ReadingSender nowhere{TriggerManagerAt(1), store_};
  nowhere.OnProcessedDataReady({"cam", "refused", 8});
  EXPECT_TRUE(log_.Has("from cam - (int)8"));
}

}  // namespace
}  // namespace velmor::video
