#include "automation/web/request.h"

#include <mutex>

#include "automation/web/challenge.h"
#include "automation/web/dump.h"
#include "base/text.h"
#include "net/loopback.h"
#include "platform/peer/client.h"

namespace velmor::web {
namespace {

constexpr std::string_view kAuthorization = "Authorization";

Result<http::Client> MakeClient(Trust trust) {
  http::ClientOptions options{.proxy = http::ProxyChooser::FromEnvironment()};
  if (trust == Trust::kAnybody) {
    options.tls = TRY(net::TlsContext::ForClient({.roots = "", .verify = false}));
  }
  return http::Client(std::move(options));
}

// One client for each kind of trust, so that a connection made without checking the server is never
// used by a request that wants it checked.
Result<http::Client> SharedClient(Trust trust) {
  if (trust == Trust::kPlatformCertificate) return peer::PlatformClient();

  static std::mutex mutex;
  // Never destroyed: at exit the TLS library may be gone before the connections could be closed.
  static auto& clients = *std::make_unique<std::map<Trust, http::Client>>().release();

  const std::lock_guard lock(mutex);
  if (!clients.contains(trust)) clients.emplace(trust, TRY(MakeClient(trust)));
  return clients.at(trust);
}

Status AddHeader(http::Headers& headers, std::string_view name, std::string_view value) {
  if (!http::IsToken(name)) return Errorf("invalid header field name {}", Quote(name));
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Errorf("invalid header field value for {}", Quote(name));
  }
  headers.Add(http::CanonicalName(name), value);
  return {};
}

Result<http::ClientRequest> Build(const Request& request) {
  http::ClientRequest outgoing{.method = request.method.empty() ? "GET" : request.method,
                               .url = request.url,
                               .body = request.body,
                               .follow_redirects = request.follow_redirects,
                               .proxy = request.proxy,
                               .reply_limit = request.reply_limit,
                               .redirects = request.redirects};
  if (request.timeout > 0s) outgoing.handshake_timeout = request.timeout;
  for (const auto& [name, value] : request.headers) TRY(AddHeader(outgoing.headers, name, value));

  const Login& login = request.login;
  if (!request.bearer_token.empty()) {
    outgoing.headers.Remove(kAuthorization);
    TRY(AddHeader(outgoing.headers, kAuthorization, "Bearer " + request.bearer_token));
  } else if (login.preemptive && !login.username.empty()) {
    outgoing.headers.Set(kAuthorization, http::BasicAuthorization(login.username, login.password));
  }
  return outgoing;
}

bool IsWorthRetrying(const Result<http::StreamedReply>& reply) {
  return !reply || reply->status == http::kRequestTimeout ||
         reply->status == http::kTooManyRequests || reply->status >= http::kInternalServerError;
}

// One request on its way, through retries and a challenge.
class Exchange {
 public:
  Exchange(const Request& request, http::Client client, http::ClientRequest outgoing, net::Url url)
      : request_(request),
        client_(std::move(client)),
        outgoing_(std::move(outgoing)),
        url_(std::move(url)) {}

  Result<http::StreamedReply> Run(const Context& context) {
    http::StreamedReply reply = TRY(SendWithRetries(context));
    const Login& login = request_.login;
    if (reply.status != http::kUnauthorized || login.username.empty() || login.preemptive ||
        !outgoing_.body.CanOpen()) {
      return reply;
    }

    reply.body.reset();
    const std::optional<std::string_view> header = reply.headers.Find("WWW-Authenticate");
    if (!header) return Error("no WWW-Authenticate header");
    const Challenge challenge = TRY(ParseChallenge(*header));
    outgoing_.headers.Set(kAuthorization,
                          TRY(AnswerChallenge(challenge, login, outgoing_.method, url_.Target())));
    return SendWithRetries(context);
  }

 private:
  Result<http::StreamedReply> SendWithRetries(const Context& context) {
    for (int retries_left = request_.retries;; --retries_left) {
      if (request_.request_dump.write) TRY(DumpRequest(request_.request_dump, url_, outgoing_));
      Result<http::StreamedReply> reply = client_.Send(context, outgoing_);
      if (reply && request_.reply_dump.write) TRY(DumpReply(request_.reply_dump, *reply));
      if (retries_left <= 0 || !IsWorthRetrying(reply) || !outgoing_.body.CanOpen()) return reply;

      if (request_.on_retry) {
        request_.on_retry(reply ? Result<http::ReplyHead>(*reply) : reply.error(), retries_left);
      }
      if (reply) reply->body.reset();
      TRY(context.Sleep(request_.retry_delay));
    }
  }

  const Request& request_;
  const http::Client client_;
  http::ClientRequest outgoing_;
  const net::Url url_;
};

}  // namespace

Trust TrustFor(std::string_view url) {
  const Result<net::Url> parsed = net::Url::Parse(url);
  // Plain HTTP needs no certificate, and must not fail for the lack of one.
  const std::string host = parsed && parsed->scheme != "http" ? parsed->Hostname() : "";
  return net::IsLoopbackHost(host) ? Trust::kPlatformCertificate : Trust::kSystemRoots;
}

void Request::SetHeader(std::string name, std::string value) {
  // They would go out as one name, and a server would take the first value.
  std::erase_if(headers, [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
  AddHeader(std::move(name), std::move(value));
}

void Request::AddHeader(std::string name, std::string value) {
  headers.emplace(std::move(name), std::move(value));
}

std::string Request::GetHeader(std::string_view name) const {
  const auto [first, end] = headers.equal_range(name);
  return first != end ? first->second : "";
}

namespace {

// `error` without the path and query of `request`'s address.
Error HideAddress(const Error& error, const Request& request) {
  std::string text = ReplaceAll(error.Text(), request.url, "(address)");
  if (const Result<net::Url> url = net::Url::Parse(request.url); url && url->raw_path.size() > 1) {
    text = ReplaceAll(text, url->raw_path, "/...");
  }
  return text == error.Text() ? error : error.WithText(std::move(text));
}

Result<http::StreamedReply> SendVisibly(const Context& context, const Request& request) {
  const Context limited = request.timeout > 0s ? context.WithTimeout(request.timeout) : context;
  http::ClientRequest outgoing = TRY(Build(request), "failed to create request");
  net::Url url = TRY(http::CheckRequest(outgoing), "failed to create request");

  if (const FixedProxy& proxy = request.fixed_proxy; !proxy.url.empty()) {
    const Result<net::Url> address = http::ParseProxyUrl(proxy.url, proxy.username, proxy.password);
    if (!address) return *address.error().Cause();  // Users see the parser's own words.
    outgoing.proxy = http::ProxyChooser::Always(*address);
  }
  http::Client client = TRY(SharedClient(request.trust));
  return Exchange(request, std::move(client), std::move(outgoing), std::move(url)).Run(limited);
}

}  // namespace

Result<http::StreamedReply> Send(const Context& context, const Request& request) {
  Result<http::StreamedReply> reply = SendVisibly(context, request);
  if (!reply && request.secret_url) return HideAddress(reply.error(), request);
  return reply;
}

Result<http::Reply> Fetch(const Context& context, const Request& request) {
  Result<http::Reply> reply = TRY(Send(context, request)).Collect();
  if (!reply && request.secret_url) return HideAddress(reply.error(), request);
  return reply;
}

}  // namespace velmor::web
