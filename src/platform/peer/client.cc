#include "platform/peer/client.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/text.h"
#include "net/address.h"
#include "net/http/status.h"
#include "platform/installation/paths.h"

namespace velmor::peer {
namespace {

constexpr Duration kHandshakeTimeout = 5s;
// Of the 256 connections that each of the hub's servers takes from one address.
constexpr size_t kMaxConnectionsPerPeer = 192;

// Reading the body to its end is what lets the connection serve the next call.
Result<http::Reply> RequireSuccess(http::StreamedReply streamed) {
  http::Reply reply = TRY(std::move(streamed).Collect());
  if (reply.IsSuccess()) return reply;
  return Errorf("http status: {}", reply.StatusText())
      .With(RefusalDetail(reply.status, std::move(reply.body)));
}

}  // namespace

Result<http::Client> PlatformClient() { return PlatformClient(installation::CertificateFile()); }

Result<http::Client> PlatformClient(const std::string& certificate_file) {
  // Every call of every thread looks its client up; only the first with a certificate adds one.
  static std::shared_mutex mutex;
  // Never destroyed: at exit the TLS library may be gone before the connections could be closed.
  static auto& clients = *std::make_unique<std::map<std::string, http::Client>>().release();

  {
    const std::shared_lock lock(mutex);
    if (const auto kept = clients.find(certificate_file); kept != clients.end()) {
      return kept->second;
    }
  }
  const std::lock_guard lock(mutex);
  if (const auto kept = clients.find(certificate_file); kept != clients.end()) return kept->second;

  net::TlsContext tls = TRY(net::TlsContext::Trusting(certificate_file));
  // Every call of the hub's programs to one another comes from the loopback address, which each
  // server lets hold only so many connections: a program keeps within part of them, and a call
  // that the server cuts all the same, for the others have taken the rest, waits for room.
  // A peer redirects within itself, to a clean path; one that sent a call on to another server
  // would have it taken for that server's, and one where nothing listens for a peer not running.
  const http::Client client({.tls = std::move(tls),
                             .handshake_timeout = kHandshakeTimeout,
                             .redirects = http::RedirectPolicy::kSameHostSecure,
                             .retry_cut_connections = true,
                             .max_connections_per_server = kMaxConnectionsPerPeer});
  clients.emplace(certificate_file, client);
  return client;
}

bool MaySucceedLater(const Error& error) {
  const auto* refusal = error.As<RefusalDetail>();
  return refusal == nullptr || refusal->status >= http::kInternalServerError;
}

Error OutwardError(const Error& error, std::string_view peer) {
  if (error.As<RefusalDetail>() != nullptr) return error;
  if (error.Is(kErrDeadlineExceeded))
    return error.WithText(fmt::format("{} did not answer in time", peer));
  return error.WithText(fmt::format("{} could not be reached", peer));
}

int RefusalStatus(const Error& error) {
  const auto* refusal = error.As<RefusalDetail>();
  const int status = refusal != nullptr ? refusal->status : http::kInternalServerError;
  if (status == http::kContentTooLarge || status == http::kBadRequest) return status;
  return http::kInternalServerError;
}

bool IsUnixSocket(std::string_view port) { return port.empty() || !IsDigit(port.front()); }

Client::Client(std::string_view host, std::string_view port, std::string_view path) {
  path = TrimPrefix(path, "/");
  if (!IsUnixSocket(port)) {
    url_ = fmt::format("https://{}/{}", net::JoinHostPort(host, port), path);
    return;
  }

  url_ = fmt::format("http://localhost/{}", path);
  // Given an empty path the HTTP client would call port 80; given "/" it fails, as it should.
  socket_client_ = http::Client({.unix_socket = std::string(port.empty() ? "/" : port)});
}

Result<http::Reply> Client::Get(const Context& context) const {
  return RequireSuccess(TRY(Do(context, "GET", "", {})));
}

Result<http::Reply> Client::Post(const Context& context, std::string_view content_type,
                                 std::string body) const {
  return RequireSuccess(TRY(Do(context, "POST", content_type, std::move(body))));
}

Result<http::StreamedReply> Client::Do(const Context& context, std::string_view method,
                                       std::string_view content_type,
                                       http::RequestBody body) const {
  http::ClientRequest request{.method = std::string(method),
                              .url = url_,
                              .body = std::move(body),
                              .reply_limit = reply_limit_};
  if (!content_type.empty()) request.headers.Set("Content-Type", content_type);

  // The platform's path is worked out only when no file was named.
  std::optional<http::Client> client = socket_client_;
  if (!client) client = TRY(trusted_file_ ? PlatformClient(*trusted_file_) : PlatformClient());
  return client->Send(timeout_ > 0s ? context.WithTimeout(timeout_) : context, request);
}

}  // namespace velmor::peer
