/*
 * Builds form posts for four OAuth2 grants and turns the replies into tokens with an absolute
 * expiry. The three Retrieve methods check their input and share Grant, which is strict about the
 * reply: status 200 and JSON. Refresh goes through RefreshWith instead, which copes with servers
 * that differ in reply format and in where credentials go. The one state that changes is learned_,
 * guarded by mutex_, which is not held while a request is under way.
 */
#include "automation/web/token_endpoint.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "net/http/media_type.h"
#include "value/convert.h"

namespace velmor::web {
namespace {

// Token replies are small; a larger one fails as too large before it is read.
constexpr size_t kMaxReplySize = size_t{1024} * 1024;
// What of a refusal's body its error quotes: enough for the server's reason, and no more, since
// errors are logged and shown.
constexpr size_t kQuotedBodyLength = 1024;

std::string Quoted(std::string_view body) {
  const std::string_view shown = utf8::Prefix(body, kQuotedBodyLength);
  return shown.size() < body.size() ? std::string(shown) + "..." : std::string(shown);
}

// `Seconds` is the type of "expires_in", which some servers send as a text when they refresh.
template <typename Seconds>
struct TokenReply {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  Seconds expires_in{};
  std::string error;

  static constexpr auto kFields =
      Fields(Field("access_token", &TokenReply::access_token),
             Field("token_type", &TokenReply::token_type),
             Field("refresh_token", &TokenReply::refresh_token),
             Field("expires_in", &TokenReply::expires_in), Field("error", &TokenReply::error));
};

// Clamped to about 68 years either way, so that an absurd lifetime cannot overflow the time
// arithmetic: 3,000,000,000 seconds becomes 2,147,483,647. A negative lifetime gives a time
// already past.
Time ExpiryAfter(int64_t seconds) {
  constexpr int64_t kLongest = std::numeric_limits<int32_t>::max();
  return Time::Now() + std::chrono::seconds(std::clamp(seconds, -kLongest, kLongest));
}

// Some servers answer a refresh with a form, and some call their JSON plain text.
Result<TokenReply<Value>> DecodeRefreshReply(std::string_view body) {
  // The body itself decides, not its content type: text that opens with a brace is JSON, and if it
  // then fails to decode it is not tried as a form.
  if (TrimSpace(body).starts_with('{')) return json::Decode<TokenReply<Value>>(body);

  Object members;
  // A name given twice keeps its first value. Values stay texts, so "expires_in=3600" arrives as
  // the text "3600", which is why the reply is read with Value as its type for seconds.
  for (const auto& [name, values] : TRY(net::Query::Parse(body))) members[name] = values.front();
  return FromValue<TokenReply<Value>>(members);
}

}  // namespace

Request TokenEndpoints::FormRequest(const std::string& url, const net::Query& form) const {
  return {.method = "POST",
          .url = url,
          .headers = {{"Content-Type", std::string(http::kUrlEncodedFormType)}},
          .body = form.Encode(),
          .proxy = proxy_,
          .timeout = 0s,
          .reply_limit = kMaxReplySize};
}

Result<OAuth2Token> TokenEndpoints::Grant(const Context& context, const OAuth2Client& client,
                                          net::Query form) const {
  if (!client.scopes.empty()) form.Set("scope", Join(client.scopes, " "));
  const http::Reply reply =
      TRY(Fetch(context, FormRequest(client.token_url, form)), "failed to request token");
  if (reply.status != http::kOk) {
    return Errorf("failed to retrieve token: status {}, body: {}", reply.status,
                  Quoted(reply.body));
  }

  const auto granted =
      TRY(json::DecodeFirst<TokenReply<int64_t>>(reply.body), "failed to decode token response");
  if (granted.access_token.empty()) {
    return Error("failed to decode token response: no access token");
  }
  // A reply without a positive lifetime gets the zero time, which ServiceAccount::Token takes as a
  // token that never expires. A refresh token in the reply is not passed on.
  return OAuth2Token{.access_token = granted.access_token,
                     .token_type = granted.token_type,
                     .expiry = granted.expires_in > 0 ? ExpiryAfter(granted.expires_in) : Time()};
}

Result<OAuth2Token> TokenEndpoints::RetrieveWithClientCredentials(
    const Context& context, const OAuth2Client& client) const {
  if (client.token_url.empty()) return Error("token URL is required");
  if (client.id.empty() || client.secret.empty()) {
    return Error("client ID and client secret are required");
  }
  return Grant(context, client,
               {{"grant_type", "client_credentials"},
                {"client_id", client.id},
                {"client_secret", client.secret}});
}

Result<OAuth2Token> TokenEndpoints::RetrieveWithPassword(const Context& context,
                                                         const OAuth2Client& client,
                                                         const std::string& username,
                                                         const std::string& password) const {
  if (client.token_url.empty()) return Error("token URL is required");
  return Grant(context, client,
               {{"grant_type", "password"},
                {"username", username},
                {"password", password},
                {"client_id", client.id}});
}

Result<OAuth2Token> TokenEndpoints::RetrieveWithAssertion(const Context& context,
                                                          const std::string& token_url,
                                                          const std::string& assertion) const {
  if (token_url.empty()) return Error("token URL is required");
  // The client carries nothing but the URL, so Grant finds no scopes and adds no scope field.
  return Grant(
      context, {.token_url = token_url},
      {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}});
}

Result<OAuth2Token> TokenEndpoints::Refresh(const Context& context, const OAuth2Client& client,
                                            const std::string& refresh_token) {
  if (refresh_token.empty()) return Error("oauth2: token expired and refresh token is not set");

  const std::pair key(client.token_url, client.id);
  std::unique_lock lock(mutex_);
  const bool known = learned_.contains(key);
  Authentication authentication = known ? learned_.at(key) : Authentication::kBasic;
  // Released for the requests, so that a slow server does not hold up other refreshes. Two threads
  // may then both probe an unknown server; each stores the way that worked for it, and the last
  // one stays.
  lock.unlock();

  Result<OAuth2Token> token = RefreshWith(authentication, context, client, refresh_token);
  // While the way is unknown, any failure of the first try leads to the second, and the caller
  // sees the second error. Once a way is known, it alone is tried.
  if (!token && !known) {
    authentication = Authentication::kForm;
    token = RefreshWith(authentication, context, client, refresh_token);
  }

  lock.lock();
  // A failure stores nothing, so a server still unknown is probed from Basic again next time.
  if (token) learned_[key] = authentication;
  return token;
}

Result<OAuth2Token> TokenEndpoints::RefreshWith(Authentication authentication,
                                                const Context& context, const OAuth2Client& client,
                                                const std::string& refresh_token) const {
  net::Query form{{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  if (authentication == Authentication::kForm) {
    form.Set("client_id", client.id);
    if (!client.secret.empty()) form.Set("client_secret", client.secret);
  }
  Request request = FormRequest(client.token_url, form);
  if (authentication == Authentication::kBasic) {
    // RFC 6749 wants both form-encoded before they are joined for Basic: a colon in the id would
    // otherwise be read as its end.
    request.login = {net::EscapeQuery(client.id), net::EscapeQuery(client.secret), true};
  }

  const http::Reply reply = TRY(Fetch(context, request));
  const Result<TokenReply<Value>> granted = DecodeRefreshReply(reply.body);
  // Checked before the decoding result, so that a refusal with an unreadable body is reported by
  // its status and text, not as a parse failure.
  if (!reply.IsSuccess() || (granted && !granted->error.empty())) {
    return Errorf("oauth2: cannot fetch token: {}, body: {}", reply.StatusText(),
                  Quoted(reply.body));
  }
  if (!granted) return granted.error().Wrap("oauth2: cannot parse response");
  if (granted->access_token.empty()) return Error("oauth2: server response missing access_token");

  const int64_t lifetime = val::Int64(granted->expires_in);
  return OAuth2Token{
      .access_token = granted->access_token,
      .token_type = granted->token_type,
      .refresh_token = granted->refresh_token.empty() ? refresh_token : granted->refresh_token,
      .expiry = lifetime != 0 ? ExpiryAfter(lifetime) : Time()};
}

}  // namespace velmor::web
