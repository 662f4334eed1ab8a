// The HTTPS server by itself, and a reverse proxy before it, for trying both with real clients.
//
//   http_rig CERTIFICATE KEY FOLDER SERVER_ADDRESS PROXY_ADDRESS

#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include "base/path.h"
#include "net/http/files.h"
#include "net/http/form.h"
#include "net/http/reverse_proxy.h"
#include "net/http/router.h"
#include "net/http/server.h"

namespace velmor {
namespace {

// Runs two HTTPS servers in one process: one answers the router's paths, the other passes requests
// on to it as a reverse proxy. Run starts the server, then the proxy, waits for SIGTERM and shuts
// them down in the opposite order.
constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

constexpr size_t kArgumentCount = 5;
constexpr size_t kFormMemory = 1 << 20;

// Drops what it is given and reports success, so that Copy reads content to its end and counts it
// without holding it.
class Sink : public Writer {
 public:
  Status Write(std::string_view /*data*/) override { return {}; }
};

Result<http::Response> AnswerWithSize(Reader& content) {
  Sink sink;
  return http::TextResponse(std::to_string(TRY(Copy(sink, content))));
}

http::Router MakeRouter(const std::string& folder) {
  http::Router router;
  router.Post("/echo", [](http::Request& request) -> Result<http::Response> {
    return http::TextResponse(TRY(request.ReadBody()));
  });
  router.Put("/size", [](http::Request& request) { return AnswerWithSize(request.Body()); });
  router.Post("/form", [](http::Request& request) -> Result<http::Response> {
    const http::Form form = TRY(http::ReadMultipartForm(request, kFormMemory));
    return AnswerWithSize(*TRY(form.GetFile("file"))->Open());
  });
  // The handler keeps its own copy of the folder, since it runs after MakeRouter has returned.
  router.Get("/files/{name}", [folder](http::Request& request) {
    return http::FileResponse(request, ConfinePath(folder, request.Variable("name")));
  });
  router.Get("/wait", [](http::Request& request) {
    // Holds the request open until its context ends.
    request.GetContext().Wait();
    fmt::print(stderr, "the client left\n");
    return http::EmptyResponse();
  });
  return router;
}

Status Run(const std::vector<std::string>& arguments) {
  if (arguments.size() != kArgumentCount) return Error("wrong number of arguments");
  const net::TlsContext identity = TRY(net::TlsContext::Presenting(arguments[0], arguments[1]));
  // The certificate that the server presents is also the one that the proxy trusts, so a
  // self-signed one will do.
  const net::TlsContext trust = TRY(net::TlsContext::Trusting(arguments[0]));

  // Blocked before the servers start, so that threads created later inherit the mask and SIGTERM
  // waits for sigwaitinfo.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Bodies of any size pass: the rig's clients measure transfers, not bounds.
  const http::ServerOptions unbounded{.max_body_size = kUnlimited, .max_held_bodies = kUnlimited};
  http::Server server(MakeRouter(arguments[2]), unbounded);
  TRY(server.Listen(arguments[3], identity));
  http::Server proxy(http::ReverseProxy({.address = arguments[3], .tls = trust}), unbounded);
  TRY(proxy.Listen(arguments[4], identity));

  sigwaitinfo(&stop, nullptr);
  // The proxy stops first, while the server behind it can still answer.
  TRY(proxy.Shutdown());
  return server.Shutdown();
}

}  // namespace
}  // namespace velmor

int main(int count, char** arguments) {
  const velmor::Status outcome = velmor::Run({arguments + 1, arguments + count});
  if (!outcome) fmt::print(stderr, "{}\n", outcome.error());
  return outcome ? 0 : 1;
}
