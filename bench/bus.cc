// Request-reply round trips from a caller through the broker to a handler, over a unix socket.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "base/file.h"
#include "platform/bus/broker.h"
#include "platform/bus/client.h"

namespace velmor {
namespace {

constexpr std::string_view kTopic = "/bench/echo";

// About as long as a request to run an action.
constexpr size_t kBodySize = 500;

Status Echo(const Context&, bus::Message& request, bus::ReplyWriter& reply) {
  return reply.Write(TRY(ReadAll(request.body)));
}

// Should any of this fail, so does the first round trip.
struct Bus {
  TemporaryFolder folder = TemporaryFolder::Create().value();
  bus::Address address{.location = folder.Path("bus.sock")};
  bus::Broker broker;
  Result<uint16_t> listening = broker.Listen(address);
  bus::Client handler{{.broker = address}};
  Status handling = handler.Handle({}, std::string(kTopic), Echo);
  bus::Client caller{{.broker = address}};
};

Status RoundTrip(bus::Client& caller, const std::string& body) {
  bus::Reply reply = TRY(caller.Request({}, {.topic = kTopic, .body = body}));
  TRY(reply.Outcome());
  if (TRY(ReadAll(reply.Body())) != body) return Error("wrong reply");
  return {};
}

void RequestAndReply(benchmark::State& state) {
  static Bus shared;
  const std::string body(kBodySize, 'x');
  std::vector<double> microseconds;
  for ([[maybe_unused]] auto iteration : state) {
    const auto start = std::chrono::steady_clock::now();
    if (const Status done = RoundTrip(shared.caller, body); !done) {
      return state.SkipWithError(done.error().Text().c_str());
    }
    microseconds.push_back((std::chrono::steady_clock::now() - start) / 1.0us);
  }

  std::ranges::sort(microseconds);
  state.SetItemsProcessed(state.iterations());
  state.counters["median_us"] = {microseconds[microseconds.size() / 2],
                                 benchmark::Counter::kAvgThreads};
}

BENCHMARK(RequestAndReply)->Threads(1)->Threads(32)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
