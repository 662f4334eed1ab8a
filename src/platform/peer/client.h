// Calls from one manager to another on the same hub.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "net/http/client/client.h"
#include "value/json.h"

namespace velmor::peer {

// The process's one HTTPS client for its peers, with their connections kept. It trusts only the
// platform certificate, uses no proxy, follows a redirect only to the same peer (another fails with
// http::kErrRedirectRefused), allows a handshake 5 seconds and leaves the limit of the
// whole call to the caller's context. At most 192 calls to one peer are under way at a time; more
// wait for one to end. A new connection that a peer at its bound of connections from this address
// cuts all the same is tried again, within that limit and for 30 seconds at most. It fails for as
// long as the certificate cannot be read.
Result<http::Client> PlatformClient();

// The same for a manager whose settings put that certificate in another file.
Result<http::Client> PlatformClient(const std::string& certificate_file);

// Attached to the failure of a call that the peer answered, but not with success.
struct RefusalDetail : ErrorDetail {
  explicit RefusalDetail(int reply_status, std::string reply_body = {})
      : status(reply_status), body(std::move(reply_body)) {}
  int status;
  std::string body;  // Which may say more of the refusal than its status.
};

// Whether a call that failed may succeed when it is made again: the peer could not be reached, gave
// no answer in time, or answered that it could not serve the call just then (a status of 500 or
// more). A peer that refused the call itself, with a status below 500, would refuse it again.
bool MaySucceedLater(const Error& error);

// What a caller from outside the hub may be told of a call to a peer that failed: the peer's
// refusal as it is, or that `peer` could not be reached or did not answer in time. The error of a
// call that got no answer names the peer's address, which belongs in the log alone.
Error OutwardError(const Error& error, std::string_view peer);

// The status that tells a caller from outside the hub of a call to a peer that failed without a
// hope of succeeding later: 413 when what it carried was too large for the peer, 400 when the peer
// refused it as bad, so that the caller may change it, and 500 for any other refusal, which is the
// hub's own fault.
int RefusalStatus(const Error& error);

// Whether the `port` of a peer's address is really the path of a unix socket.
bool IsUnixSocket(std::string_view port);

// Calls one fixed URL: over HTTPS, or in plain HTTP when `port` is a socket. Any thread may use it.
class Client {
 public:
  // Opens nothing yet.
  Client(std::string_view host, std::string_view port, std::string_view path);

  // Replaces the limit of 10 seconds for a call, its reply included; zero is none. Call it before
  // the client is shared.
  void SetTimeout(Duration timeout) { timeout_ = timeout; }

  // Replaces the client's bound of a reply body (http::kDefaultReplyLimit) for every call; also to
  // be called before the client is shared. A longer reply fails with kErrTooLarge.
  void SetReplyLimit(size_t limit) { reply_limit_ = limit; }

  // Names the file of the platform certificate; also to be called before the client is shared.
  void SetTrustedFile(std::string certificate_file) { trusted_file_ = std::move(certificate_file); }

  const std::string& Url() const { return url_; }

  // A status outside 200 to 299 fails with "http status: 404 Not Found".
  Result<http::Reply> Get(const Context& context) const;
  Result<http::Reply> Post(const Context& context, std::string_view content_type,
                           std::string body) const;

  template <typename T>
  Result<http::Reply> PostJson(const Context& context, const T& body) const {
    return Post(context, "application/json", TRY(json::Encode(body)));
  }

  // Gives the reply whatever its status. An empty `content_type` is not sent.
  Result<http::StreamedReply> Do(const Context& context, std::string_view method,
                                 std::string_view content_type, http::RequestBody body) const;

 private:
  std::string url_;
  std::optional<http::Client> socket_client_;
  std::optional<std::string> trusted_file_;
  Duration timeout_ = 10s;
  std::optional<size_t> reply_limit_;
};

// The client with which a device manager posts its readings to the trigger manager. It trusts the
// certificate in `certificate_file`, or without one the installation's platform certificate.
inline Client NewDatareadingsClient(std::string_view host, std::string_view port,
                                    std::optional<std::string> certificate_file = std::nullopt) {
  Client client(host, port, "datareadings");
  if (certificate_file) client.SetTrustedFile(std::move(*certificate_file));
  return client;
}

}  // namespace velmor::peer
