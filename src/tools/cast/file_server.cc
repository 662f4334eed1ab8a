#include "tools/cast/file_server.h"

#include "base/encoding.h"
#include "base/random.h"
#include "net/http/files.h"
#include "net/http/router.h"
#include "net/udp.h"

namespace velmor::cast {
namespace {

constexpr size_t kFileIdSize = 8;

// The address from which this host would reach the internet, and so most likely the one that the
// device can reach. Connecting a datagram socket only chooses the route: nothing is sent.
Result<net::IpAddress> GetOutboundIp() {
  const net::UdpSocket socket = TRY(net::UdpSocket::Connect({}, "8.8.8.8:80"));
  const std::optional<net::Endpoint> local = socket.LocalEndpoint();
  if (!local) return Error("the socket has no address");
  return local->ip;
}

}  // namespace

Result<FileServer> ServeFile(int64_t port, const std::string& path,
                             const std::function<void(std::string_view)>& log) {
  const std::string route = "/f/" + EncodeHex(RandomBytes(kFileIdSize));
  http::Router router;
  router.Any(route, [path, log](http::Request& request) {
    log(fmt::format("HTTP Request: {} {}", request.method, request.Target()));
    return http::FileResponse(request, path);
  });

  const net::IpAddress ip = TRY(GetOutboundIp(), "failed to get local IP");
  // The device then finds nothing where the URL points, and that is worth a word.
  const auto report = [](const Error& error) {
    if (error.Is(http::kErrStoppedAccepting)) fmt::print(stderr, "Error serving: {}\n", error);
  };
  auto server = std::make_unique<http::Server>(router, http::ServerOptions{.report = report});
  const uint16_t bound = TRY(server->Listen(fmt::format(":{}", port)), "failed to listen");
  return FileServer{std::move(server), "http://" + net::Endpoint{ip, bound}.ToString() + route};
}

}  // namespace velmor::cast
