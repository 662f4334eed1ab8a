#include "net/mqtt/transport.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "net/url.h"

namespace velmor::mqtt {
namespace {

constexpr std::string_view kUnixPrefix = "unix://";

struct Scheme {
  std::string_view name;
  bool secure = false;
  bool websocket = false;
};

constexpr Scheme kSchemes[] = {
    {.name = "tcp"},
    {.name = "mqtt"},
    {.name = "ssl", .secure = true},
    {.name = "tls", .secure = true},
    {.name = "tcps", .secure = true},
    {.name = "mqtts", .secure = true},
    {.name = "mqtt+ssl", .secure = true},
    {.name = "ws", .websocket = true},
    {.name = "wss", .secure = true, .websocket = true},
};

// The server's URL with a scheme and, unless it names one itself, the server's port.
Result<net::Url> CompleteUrl(const Server& server) {
  const std::string text = Contains(server.url, "://") ? server.url : "tcp://" + server.url;
  net::Url url = TRY(net::Url::Parse(text));
  if (url.Port().empty()) {
    const uint16_t port = TRY(ParseInt<uint16_t>(std::to_string(server.port)), "invalid port");
    url.host = net::JoinHostPort(url.Hostname(), port);
  }
  return url;
}

}  // namespace

std::string Server::ToString() const { return fmt::format("{}:{}", url, port); }

Result<std::unique_ptr<Transport>> Transport::Dial(const Context& context, const Server& server,
                                                   const std::optional<net::TlsContext>& tls) {
  auto transport = std::make_unique<Transport>();
  if (StartsWithIgnoreCase(server.url, kUnixPrefix)) {
    transport->stream_ = TRY(net::DialUnix(context, server.url.substr(kUnixPrefix.size())));
    transport->stream_->SetContext({});
    return transport;
  }

  const net::Url url = TRY(CompleteUrl(server));
  const Scheme* scheme = std::ranges::find(kSchemes, url.scheme, &Scheme::name);
  if (scheme == std::end(kSchemes)) return Errorf("unknown protocol {}", Quote(url.scheme));

  net::DialOptions options{.handshake_timeout = Duration::max()};
  if (scheme->secure) options.tls = tls ? *tls : TRY(net::TlsContext::ForClient());
  transport->stream_ = TRY(net::Dial(context, url.host, options));
  if (scheme->websocket) {
    transport->websocket_ = TRY(websocket::Connection::Open(*transport->stream_, url, "mqtt"));
  }
  transport->stream_->SetContext({});
  return transport;
}

Result<size_t> Transport::Read(const Context& context, std::span<char> buffer) {
  stream_->SetReadContext(context);
  const size_t count = TRY(websocket_ ? websocket_->Read(buffer) : stream_->Read(buffer));
  if (count == 0) return kErrEndOfStream;
  return count;
}

Status Transport::Write(const Context& context, std::string_view data) {
  Status written;
  if (websocket_) {
    written = websocket_->Send(context, data);
  } else {
    stream_->SetWriteContext(context);
    stream_->SetWriteDeadline(context.GetDeadline());
    written = stream_->WriteEagerly(data);
  }
  if (!written) Close();
  return written;
}

}  // namespace velmor::mqtt
