/*
 * Carries a request through its redirects, one hop at a time. Send() checks it, copies it into a
 * Hop, and lets SendHop() turn that into a TransferPlan and start a Transfer on the shared pool.
 * Follow() changes the Hop in place for the next round. The last reply's body is wrapped in a
 * BoundedBody, so one bound holds for Fetch(), Collect() and direct readers, and one context
 * limits all hops together.
 */
#include "net/http/client/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "net/http/client/curl_pool.h"
#include "net/http/client/fault_injection.h"
#include "net/http/client/transfer.h"
#include "net/loopback.h"

namespace velmor::http {
namespace {

constexpr int kMaxRedirects = 10;

// Reading the system's roots takes tens of milliseconds, so it is done once, and only if needed.
const Result<net::TlsContext>& SystemTrust() {
  // A failure is kept like a success: later calls get the same error and do not read the roots
  // again.
  static const Result<net::TlsContext> kTrust = net::TlsContext::ForClient();
  return kTrust;
}

// Escapes the bytes of a query that may not stand in a request line, and nothing else.
std::string EscapeIllegalBytes(std::string_view query) {
  std::string escaped;
  for (const char character : query) {
    // Where char is signed, a byte such as 0xC3 would be negative and not format as two hex
    // digits.
    const auto byte = static_cast<unsigned char>(character);
    if (byte <= ' ' || byte > '~') {
      escaped += fmt::format("%{:02X}", byte);
    } else {
      escaped += character;
    }
  }
  return escaped;
}

// Runs for the caller's URL and for each redirect's target, so a Location cannot lead to another
// scheme or to no host.
Result<net::Url> MakeSendable(net::Url url) {
  if (url.scheme != "http" && url.scheme != "https") {
    return Errorf("unsupported protocol scheme {}", Quote(url.scheme));
  }
  if (url.Hostname().empty()) return Error("no host in request URL");
  url.raw_query = EscapeIllegalBytes(url.raw_query);
  return url;
}

bool IsRedirect(const ReplyHead& reply) {
  switch (reply.status) {
    case kMovedPermanently:
    case kFound:
    case kSeeOther:
    case kTemporaryRedirect:
    case kPermanentRedirect:
      return !reply.headers.Get("Location").empty();
    default:
      return false;
  }
}

bool KeepsMethodAndBody(int redirect_status) {
  return redirect_status == kTemporaryRedirect || redirect_status == kPermanentRedirect;
}

// The same host and port, or the same host's move from the default plain port to the secure one.
bool MayShareCredentials(const net::Url& from, const net::Url& to) {
  return EqualsIgnoreCase(from.host, to.host) && (from.scheme == to.scheme || to.scheme == "https");
}

// Holds a reply's body to its bound, whoever reads it.
class BoundedBody final : public Reader {
 public:
  BoundedBody(std::unique_ptr<Reader> body, size_t limit) : body_(std::move(body)), limit_(limit) {}

  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = TRY(body_->Read(buffer));
    read_ += count;
    // Exactly `limit_` bytes pass; the read that brings the first byte beyond them fails as a
    // whole.
    if (read_ > limit_) return TooLarge(limit_);
    return count;
  }

  static Error TooLarge(size_t limit) {
    return Errorf(kErrTooLarge, "reply too large: more than {} bytes", limit);
  }

 private:
  std::unique_ptr<Reader> body_;
  size_t limit_;
  uint64_t read_ = 0;
};

// With a client's limit of 1000, a request's 5000 gives 5000 and its 0 gives 1000; only when both
// are 0 does the default apply.
size_t ReplyLimit(const ClientOptions& options, const ClientRequest& request) {
  const size_t limit = request.reply_limit.value_or(options.reply_limit);
  if (limit > 0) return limit;
  return options.reply_limit > 0 ? options.reply_limit : kDefaultReplyLimit;
}

}  // namespace

// What changes from one request to the next along a chain of redirects.
struct Client::Hop {
  Status Follow(const ReplyHead& redirect, RedirectPolicy policy);

  // Queries often hold keys, and errors are logged.
  Error Blame(const Error& cause) const {
    return cause.Wrap("{} \"{}://{}{}\"", method, url.scheme, url.host, url.raw_path);
  }

  std::string method;
  net::Url url;
  Headers headers;
  RequestBody body;
};

// Both refusals come before any member changes, so Blame() still names the URL that sent the
// redirect.
Status Client::Hop::Follow(const ReplyHead& redirect, RedirectPolicy policy) {
  const net::Url location =
      TRY(net::Url::Parse(redirect.headers.Get("Location")), "failed to parse Location header");
  net::Url next = TRY(MakeSendable(url.Resolve(location)));
  if (policy == RedirectPolicy::kSameHostSecure && !net::IsSameSecureServer(url, next)) {
    return Errorf(kErrRedirectRefused, "refused a redirect to {}://{}", next.scheme, next.host);
  }

  // A peer's call that would go on as a GET without its body would end in a success for work that
  // was never sent.
  if (policy == RedirectPolicy::kSameHostSecure && !KeepsMethodAndBody(redirect.status) &&
      method != "GET" && method != "HEAD") {
    return Errorf(kErrRedirectRefused, "refused a redirect that would send {} as GET", method);
  }

  // Must run while `url` is still the old one. A "Host" that the caller set goes too, or
  // WireHeaders() would send it to the new server. What is removed stays removed, even if a later
  // hop leads back.
  if (!MayShareCredentials(url, next)) {
    for (const std::string_view name : {"Authorization", "Cookie", "Host"}) headers.Remove(name);
  }
  if (!KeepsMethodAndBody(redirect.status)) {
    if (method != "HEAD") method = "GET";
    body = {};
    for (const std::string_view name : {"Content-Type", "Content-Encoding"}) headers.Remove(name);
  }
  url = std::move(next);
  return {};
}

std::string ReplyHead::StatusText() const {
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

Result<Reply> StreamedReply::Collect(std::optional<size_t> limit) && {
  // A larger argument changes nothing: with a `reply_limit` of 1 MiB, Collect(1 << 30) still stops
  // at 1 MiB.
  const size_t bound = std::min(limit.value_or(reply_limit), reply_limit);
  Result<std::string> content = ReadAll(*body, bound);
  if (content.Is(kErrTooLarge)) return BoundedBody::TooLarge(bound);
  if (!content) return content.error();
  return Reply{std::move(static_cast<ReplyHead&>(*this)), std::move(*content)};
}

// `options_` is declared before `pool_` and so is filled first; the pool must read it, not the
// argument that was moved from.
Client::Client(ClientOptions options)
    : options_(std::move(options)),
      pool_(
          std::make_shared<CurlPool>(options_.keep_cookies, options_.max_connections_per_server)) {}

Result<StreamedReply> Client::Send(const Context& context, const ClientRequest& request) const {
  net::Url url = TRY(CheckRequest(request));
  Hop hop{request.method, std::move(url), request.headers, request.body};
  // It counts whether a reply time-out is given, not its value: even one of zero turns the
  // client's time-out off.
  const Duration timeout = request.reply_timeout ? 0s : options_.timeout;
  const Context limited = timeout > 0s ? context.WithTimeout(timeout) : context;
  const size_t limit = ReplyLimit(options_, request);

  for (int redirects = 0;; ++redirects) {
    std::optional<Result<StreamedReply>> injected =
        redirects == 0 ? InjectedFailure(limited, hop.method, hop.url) : std::nullopt;
    Result<StreamedReply> reply = injected ? std::move(*injected) : SendHop(limited, request, hop);
    if (!reply) return hop.Blame(reply.error());
    // A body that can be opened only once is spent by now, so a 307 or 308, which needs it again,
    // is returned as the reply.
    const bool is_last = !request.follow_redirects || !IsRedirect(*reply) ||
                         (KeepsMethodAndBody(reply->status) && !hop.body.CanOpen());
    if (is_last) {
      // A reply to HEAD announces the length of a body that it does not carry.
      if (hop.method != "HEAD" && reply->content_length > limit) {
        return hop.Blame(BoundedBody::TooLarge(limit));
      }
      reply->body = std::make_unique<BoundedBody>(std::move(reply->body), limit);
      reply->reply_limit = limit;
      return reply;
    }

    // Ten redirects are followed and the eleventh fails, after eleven exchanges at most.
    if (redirects == kMaxRedirects) {
      return hop.Blame(Errorf("stopped after {} redirects", kMaxRedirects));
    }
    // The enumerators run from loosest to strictest, so the greater one is the stricter; a new one
    // must keep that order.
    const RedirectPolicy policy = std::max(options_.redirects, request.redirects);
    if (const Status followed = hop.Follow(*reply, policy); !followed) {
      return hop.Blame(followed.error());
    }
  }
}

Result<StreamedReply> Client::SendHop(const Context& context, const ClientRequest& request,
                                      const Hop& hop) const {
  const ProxyChooser& chooser = request.proxy ? *request.proxy : options_.proxy;
  TransferPlan plan{
      .method = hop.method,
      .url = hop.url,
      .headers = WireHeaders(hop.method, hop.url, hop.headers, hop.body),
      .body = hop.body,
      .proxy = options_.unix_socket.empty() ? chooser.Choose(hop.url) : nullptr,
      .unix_socket = options_.unix_socket,
      .handshake_timeout = request.handshake_timeout.value_or(options_.handshake_timeout),
      .reply_timeout = request.reply_timeout.value_or(0s),
      .minimum_rate = options_.minimum_rate,
      .retry_cut_connections = options_.retry_cut_connections};
  // An https proxy needs TLS even for a plain URL. The system's roots are read only when the
  // client has no context of its own.
  if (hop.url.scheme == "https" || (plan.proxy != nullptr && plan.proxy->scheme == "https")) {
    plan.tls = options_.tls ? options_.tls->Native() : TRY(SystemTrust()).Native();
  }
  // Judged anew for each hop: a redirect away from loopback, or a proxy, leaves the pin out of the
  // plan.
  if (plan.proxy == nullptr && net::IsLoopbackHost(hop.url.Hostname())) {
    plan.pinned_certificate = request.loopback_certificate.value_or(options_.loopback_certificate);
  }
  return Transfer::Start(context, pool_, plan);
}

Result<Reply> Client::Fetch(const Context& context, const ClientRequest& request) const {
  return TRY(Send(context, request)).Collect();
}

Result<net::Url> CheckRequest(const ClientRequest& request) {
  if (!IsToken(request.method)) {
    return Errorf(kErrInvalidRequest, "invalid method {}", Quote(request.method));
  }
  Result<net::Url> url = net::Url::Parse(request.url);
  if (url) url = MakeSendable(std::move(*url));
  // Gives both kinds of failure one mark. In Follow() the same MakeSendable() error stays
  // unmarked, as that request was already tried.
  if (!url) return url.error().WithKind(kErrInvalidRequest);
  return url;
}

Headers WireHeaders(std::string_view method, const net::Url& url, const Headers& headers,
                    const RequestBody& body) {
  Headers wire{{"Host", std::string(headers.Find("Host").value_or(url.host))}};
  for (const Headers::Field& field : headers) {
    if (!EqualsIgnoreCase(field.name, "Host")) wire.Add(field.name, field.value);
  }
  // Comes after the caller's fields are copied, so that their "Authorization" wins over the URL's
  // credentials.
  if (url.user && !wire.Has("Authorization")) {
    wire.Add("Authorization", BasicAuthorization(url.user->name, url.user->password.value_or("")));
  }

  // The framing has to match the body that is really sent: a caller's "Content-Length: 9" on an
  // empty PUT goes out as 0.
  wire.Remove("Content-Length");
  wire.Remove("Transfer-Encoding");
  if (method == "HEAD") return wire;
  // An unknown length is sent in chunks. A known length of zero is announced for POST, PUT and
  // PATCH, while an empty GET or DELETE carries no length.
  if (!body.Length()) {
    wire.Add("Transfer-Encoding", "chunked");
  } else if (body.Length() > 0 || method == "POST" || method == "PUT" || method == "PATCH") {
    wire.Add("Content-Length", std::to_string(*body.Length()));
  }
  return wire;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + EncodeBase64(fmt::format("{}:{}", user, password));
}

}  // namespace velmor::http
