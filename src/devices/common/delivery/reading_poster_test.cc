/*
 * Runs ReadingPoster against a local TLS server that stands in for the trigger manager. The
 * server's handler decodes each posted reading and passes it through a channel to the test, which
 * checks it there, while failures are looked for in the captured log. Tests of Post() have to wait
 * for their results, those of Send() do not.
 */
#include "devices/common/delivery/reading_poster.h"

#include <cmath>

#include "base/channel.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::devices {
namespace {

using readings::Datareadings;

// The order of the members matters: the handler of `server_` uses `received_`, and `poster_` asks
// `server_` for its port, so each must be built after what it needs.
class ReadingPosterTest : public testing::Test {
 protected:
  // Refuses the readings of the kind "refused".
  Result<http::Response> Receive(http::Request& request) {
    const auto reading = TRY(json::Decode<Datareadings>(TRY(request.ReadBody())));
    // Answers before the channel is reached, so a refused reading never shows up in `received_`.
    if (reading.origin.kind_id == "refused") return http::EmptyResponse(http::kBadRequest);
    TRY(received_.Send(request.GetContext(), reading));
    return http::EmptyResponse(http::kNoContent);
  }

  bool Logs(std::string_view line) {
    // Post() delivers on another thread, so the line may appear only after a while.
    return Eventually([&] { return log_.Has(line); });
  }

  log::CapturedLog log_;
  installation::TestInstallation installation_;
  Channel<Datareadings> received_{16};
  http::TestServer server_{std::bind_front(&ReadingPosterTest::Receive, this),
                           http::TestServer::kTls};
  ReadingPoster poster_{{
      .trigger_manager = peer::NewDatareadingsClient("127.0.0.1", std::to_string(server_.Port())),
      .find_binding = [](const ProcessedData&) { return Binding{.id = "b", .area_id = "a"}; },
      .refusal_text = "refused by the peer",
  }};
};

TEST_F(ReadingPosterTest, GivesEveryValueATypeThatCarriesIt) {
  const struct {
    Value value;
    std::string_view type, data;
  } cases[] = {{true, "int", "1"},
               {false, "int", "0"},
               {21.5, "double", "21.5"},
               {"x", "string", "x"},
               {Blob{"\1\2\3"}, "binary", "AQID"},
               {Object{{"a", 1}}, "json", R"({"a":1})"}};
  // Posts one value and waits for it before the next, since queued readings may overtake each
  // other.
  for (const auto& [value, type, data] : cases) {
    poster_.Post({"device", "kind", value});
    const Datareadings reading = MUST(received_.Receive(Context().WithTimeout(30s)));
    // The binding of the fixture sets no layer, hence the empty second field.
    EXPECT_EQ(reading.origin, (readings::Origin{"a", "", "kind", "b", "device"}));
    EXPECT_EQ(readings::DataTypeName(reading.data_type), type);
    // Blobs are compared in Base64: the bytes 1, 2, 3 read "AQID".
    EXPECT_EQ(reading.data, data);
  }
}

TEST_F(ReadingPosterTest, LogsWhatIsLost) {
  poster_.Post({"device", "refused", 1});
  EXPECT_TRUE(Logs("ERROR refused by the peer"));

  // JSON has no form for NaN, so the reading fails while its data is set, before anything is
  // posted.
  poster_.Post({"device", "kind", Object{{"a", std::nan("")}}});
  EXPECT_TRUE(Logs("ERROR Datareading from device dropped: "));
  EXPECT_EQ(received_.Size(), 0);
}

TEST_F(ReadingPosterTest, SendsInOrderOnTheCallingThread) {
  // A sender of its own, because the fixture's poster does not send null as empty text.
  const ReadingPoster sender{{
      .trigger_manager = peer::NewDatareadingsClient("127.0.0.1", std::to_string(server_.Port())),
      .find_binding = [](const ProcessedData&) { return Binding{.id = "b"}; },
      .refusal_text = "refused by the peer",
      .sends_null_as_empty_text = true,
  }};
  sender.Send(Context(), {"device", "first", nullptr});
  sender.Send(Context(), {"device", "second", 2});
  // Send() returns after the server has answered, and the handler fills the channel before it
  // answers, so both readings are here without waiting.
  ASSERT_EQ(received_.Size(), 2);
  const Datareadings first = MUST(received_.Receive(Context()));
  EXPECT_EQ(first.origin.kind_id, "first");
  EXPECT_EQ(readings::DataTypeName(first.data_type), "string");
  EXPECT_EQ(first.data, "");
  EXPECT_EQ(MUST(received_.Receive(Context())).origin.kind_id, "second");

  sender.Send(Context(), {"device", "refused", 1});
  // Looks only once, as the refusal has been logged by the time Send() returns.
  EXPECT_TRUE(log_.Has("ERROR refused by the peer"));
}

}  // namespace
}  // namespace velmor::devices
