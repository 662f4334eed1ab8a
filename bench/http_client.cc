// Small posts from the HTTP client to the hub's own server, over TLS on the loopback.

#include <benchmark/benchmark.h>

#include "net/http/client/client.h"
#include "net/http/server_testing.h"

namespace velmor {
namespace {

constexpr size_t kBodySize = 500;

Result<http::Response> Echo(http::Request& request) {
  return http::TextResponse(TRY(request.ReadBody()));
}

// The Connection header is all that differs between the two registrations: "keep-alive" lets later
// posts reuse a connection, "close" makes each pay for a new TLS handshake.
void Post(benchmark::State& state, const char* connection) {
  // Server and client are static, so all threads and both variants share them. The first thread to
  // arrive builds them while the others wait.
  static const http::TestServer kServer(Echo, http::TestServer::kTls);
  static const http::Client kClient({.tls = http::TestServer::ClientTls(), .timeout = 10s});
  const http::ClientRequest request{.method = "POST",
                                    .url = kServer.Url("/action"),
                                    .headers = {{"Connection", connection}},
                                    .body = std::string(kBodySize, 'x')};
  for ([[maybe_unused]] auto iteration : state) {
    if (const Result<http::Reply> reply = kClient.Fetch({}, request); !reply) {
      return state.SkipWithError(reply.error().Text().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Real time, because a post is mostly waiting and the server's work, which the calling thread's
// processor time leaves out.
BENCHMARK_CAPTURE(Post, OnKeptConnections, "keep-alive")->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK_CAPTURE(Post, OnNewConnections, "close")->UseRealTime();

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
