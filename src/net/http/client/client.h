// The HTTP/1.1 client. Make one for each kind of peer and keep it: it holds the open connections.
//
//   const http::Client client({.tls = TRY(net::TlsContext::Trusting(file)), .timeout = 10s});
//   const http::Reply reply = TRY(client.Fetch(context, {.method = "DELETE", .url = url}));
//   if (!reply.IsSuccess()) return Error(reply.StatusText());
//
// A request runs on its caller's thread. Beyond "Host" and the framing of the body it carries only
// the headers that the caller gave, and its path goes out as written. No status is an error.

#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "net/http/client/proxy.h"
#include "net/http/client/request_body.h"
#include "net/http/headers.h"
#include "net/http/status.h"
#include "net/tls.h"
#include "net/url.h"

namespace velmor::http {

// Marks the failures of requests that could not even be tried: a bad method, URL or scheme.
inline constexpr ErrorKind kErrInvalidRequest{"invalid request"};

// The longest reply body that a client takes unless its caller names another bound: more than any
// listing or document that a peer of the hub sends, and little beside the memory of a small hub.
inline constexpr size_t kDefaultReplyLimit = size_t{16} << 20;

// For a reply whose body never waits in memory, but goes on into a file or to another peer as it
// comes: what takes it bounds it.
inline constexpr size_t kStreamedReplyLimit = std::numeric_limits<size_t>::max();

// The longest head of a reply, its status lines and header fields together, interim replies
// included. A longer one, or a single header line longer than libcurl takes (CURL_MAX_HTTP_HEADER,
// 100 KiB), fails with kErrTooLarge, "reply head too large". It lies below libcurl's own bound of
// the whole head, so that the failure is always this one.
inline constexpr size_t kReplyHeadLimit = size_t{256} << 10;

// Marks a redirect that the client's policy does not follow.
inline constexpr ErrorKind kErrRedirectRefused{"redirect refused"};

// From the loosest to the strictest.
enum class RedirectPolicy {
  kAny,
  // Only to the same host and port, and never to plain HTTP: a peer cannot send the request, its
  // credentials or its body on to a server that the caller did not choose. A request other than
  // GET or HEAD follows only a redirect that keeps its method and body (307, 308).
  kSameHostSecure,
};

// At least `bytes` of the body in every `window` that its reader spends waiting for it. A window of
// zero is no bound.
struct MinimumRate {
  uint64_t bytes = 0;
  Duration window{0};
};

struct ClientOptions {
  // Whom to trust; by default the system's roots.
  std::optional<net::TlsContext> tls;

  // PEM. A loopback host that presents exactly this certificate is accepted too, whatever it names.
  std::string loopback_certificate;

  ProxyChooser proxy;

  // When not empty, every request goes to this socket, whatever host its URL names.
  std::string unix_socket;

  // For the whole of a request, with its redirects and the reading of the body. Zero is no limit.
  Duration timeout = 0s;
  Duration handshake_timeout = 10s;

  // Keeps the cookies that servers set, in memory, and sends them back.
  bool keep_cookies = false;

  // The longest body of a reply. A longer one fails with kErrTooLarge, "reply too large", as soon
  // as its length is announced or it has come: in Fetch() and Collect(), and when the streamed body
  // is read. No reply is unbounded: a caller that needs more, such as a download into a file,
  // names a larger bound, here or for the request. Zero stands for the default.
  size_t reply_limit = kDefaultReplyLimit;
  // Once the head has come, a body that arrives slower fails with kErrDeadlineExceeded, so that a
  // peer that trickles cannot hold a request for ever when no overall time-out applies.
  MinimumRate minimum_rate;
  // What a redirect followed may lead to; one that the policy refuses fails with
  // kErrRedirectRefused.
  RedirectPolicy redirects = RedirectPolicy::kAny;

  // For the hub's own servers, which close a new connection at once while its address holds as
  // many as they take and none of them is idle: a new connection that the server closes before it
  // answers any of the handshake, so that nothing of the request went out, is tried again after a
  // pause that grows to a second, until the request's context ends or for 30 seconds at most. A
  // server that is not listening still fails at once. Off by default: another server that closes
  // connections so has other reasons, which waiting would not mend.
  bool retry_cut_connections = false;
  // At most this many requests to one server are under way at a time, each on a connection of its
  // own; more wait for one of them to end, within their context. Zero is no bound.
  size_t max_connections_per_server = 0;
};

struct ClientRequest {
  std::string method = "GET";

  // "http" or "https". Credentials in it become Basic authorization, unless `headers` has its own.
  std::string url;

  Headers headers;
  RequestBody body;

  // Up to ten in a row. Credentials and cookies among `headers` do not follow to another server.
  bool follow_redirects = true;

  // Each replaces the client's option for this request. A kept connection to the same server
  // serves it without a new handshake.
  std::optional<ProxyChooser> proxy;
  std::optional<Duration> handshake_timeout;
  std::optional<std::string> loopback_certificate;

  // In place of the client's time-out: bounds only the wait for the head of the reply, which must
  // come within this long of the last bytes of the request that went out. The body may then take
  // as long as it needs, so that a long download is not cut off. Zero is no limit.
  std::optional<Duration> reply_timeout;

  // In place of the client's bound of the reply body, larger or smaller; zero is the default.
  std::optional<size_t> reply_limit;

  // Tightens the client's policy for this request, such as a call to a service that carries a
  // secret in a header of its own, which no redirect may take elsewhere; it never loosens it.
  RedirectPolicy redirects = RedirectPolicy::kAny;
};

struct ReplyHead {
  bool IsSuccess() const { return status >= kOk && status < kMultipleChoices; }

  // "404 Not Found", in the server's own words.
  std::string StatusText() const;

  std::string protocol;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  Headers headers;
  std::optional<uint64_t> content_length;  // As announced.
};

struct Reply : ReplyHead {
  std::string body;
};

struct StreamedReply : ReplyHead {
  // Reads the rest of the body. Fails with kErrTooLarge when that is more than `limit`, which can
  // only narrow the request's bound.
  Result<Reply> Collect(std::optional<size_t> limit = std::nullopt) &&;

  // Never null. It is read under the request's context and time-out, fails with kErrUnexpectedEnd
  // when it is cut short and with kErrTooLarge once more than `reply_limit` has come, and may
  // outlive the client. Dropping it early closes the connection.
  std::unique_ptr<Reader> body;
  size_t reply_limit = kDefaultReplyLimit;
};

class CurlPool;

// A cheap handle; copies share connections and cookies. Any thread may use it.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Returns once the head of the reply has arrived. A failure reads `GET "<url>": <cause>`, where
  // the URL lacks its query and credentials; every time-out is a kErrDeadlineExceeded.
  Result<StreamedReply> Send(const Context& context, const ClientRequest& request) const;

  // Sends, and reads the whole body.
  Result<Reply> Fetch(const Context& context, const ClientRequest& request) const;

 private:
  struct Hop;

  Result<StreamedReply> SendHop(const Context& context, const ClientRequest& request,
                                const Hop& hop) const;

  ClientOptions options_;
  std::shared_ptr<CurlPool> pool_;
};

// Checks the method and the URL as Send() does, and gives the URL in the form that goes out. Fails
// with kErrInvalidRequest.
Result<net::Url> CheckRequest(const ClientRequest& request);

// The header fields that such a request goes out with: "Host", the caller's, and those that frame
// the body in place of any that the caller gave.
Headers WireHeaders(std::string_view method, const net::Url& url, const Headers& headers,
                    const RequestBody& body);

// The value of an "Authorization" header: "Basic " and the encoded credentials.
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace velmor::http
