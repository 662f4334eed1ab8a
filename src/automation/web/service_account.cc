#include "automation/web/service_account.h"

#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/crypto/digest.h"
#include "base/text.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::web {
namespace {

constexpr std::string_view kServiceAccountType = "service_account";
constexpr std::string_view kDefaultTokenUrl = "https://oauth2.googleapis.com/token";
constexpr Duration kAssertionLifetime = 1h;
constexpr Duration kRenewal = 1min;  // Before its end, a kept token is replaced.

struct Key {
  std::string type;
  std::string client_email;
  std::string private_key;
  std::string token_uri;

  static constexpr auto kFields =
      Fields(Field("type", &Key::type), Field("client_email", &Key::client_email),
             Field("private_key", &Key::private_key), Field("token_uri", &Key::token_uri));
};

struct Claims {
  std::string iss;
  std::string scope;
  std::string aud;
  int64_t iat = 0;
  int64_t exp = 0;

  static constexpr auto kFields =
      Fields(Field("iss", &Claims::iss), Field("scope", &Claims::scope), Field("aud", &Claims::aud),
             Field("iat", &Claims::iat), Field("exp", &Claims::exp));
};

// A token kept in memory, with when it is to be replaced on the elapsed clock: its end as a time
// of day is for the server, and a wall clock set back meanwhile would keep it past that end.
struct KeptToken {
  OAuth2Token token;
  std::optional<Duration> renew_after;  // None for a token that never expires.
};

struct Kept {
  std::mutex mutex;
  std::map<std::string, KeptToken, std::less<>> tokens;
};

Kept& KeptTokens() {
  static auto& kept = *new Kept;
  return kept;
}

}  // namespace

Result<ServiceAccount> ServiceAccount::FromKey(std::string_view key_json,
                                               std::vector<std::string> scopes,
                                               std::optional<http::ProxyChooser> proxy) {
  const Key key = TRY(json::Decode<Key>(key_json), "failed to read the service account's key");
  if (key.type != kServiceAccountType) {
    return Errorf("unknown credential type: {}", Quote(key.type));
  }
  if (key.client_email.empty()) return Error("the service account's key has no client_email");
  crypto::PrivateKey private_key =
      TRY(crypto::PrivateKey::Parse(key.private_key), "failed to read the service account's key");
  std::string cache_key =
      crypto::HexDigest(crypto::Hash::kSha256, std::string(key_json) + "\n" + Join(scopes, " "));
  return ServiceAccount(std::move(cache_key), key.client_email,
                        key.token_uri.empty() ? std::string(kDefaultTokenUrl) : key.token_uri,
                        std::move(private_key), std::move(scopes), std::move(proxy));
}

Result<std::string> ServiceAccount::Assertion() const {
  const int64_t now = Time::Now().Unix();
  const Claims claims{.iss = email_,
                      .scope = Join(scopes_, " "),
                      .aud = token_url_,
                      .iat = now,
                      .exp = now + kAssertionLifetime / 1s};
  return key_.SignJwt(TRY(json::Encode(claims)));
}

Result<OAuth2Token> ServiceAccount::Token(const Context& context) const {
  Kept& kept = KeptTokens();
  {
    const std::lock_guard lock(kept.mutex);
    const auto found = kept.tokens.find(cache_key_);
    if (found != kept.tokens.end() &&
        (!found->second.renew_after || Clock::System().Elapsed() < *found->second.renew_after)) {
      return found->second.token;
    }
  }
  OAuth2Token token =
      TRY(TokenEndpoints(proxy_).RetrieveWithAssertion(context, token_url_, TRY(Assertion())));
  // The end was just made from the reply's lifetime and the time of day: what is left of it now
  // is that lifetime.
  std::optional<Duration> renew_after;
  if (!token.expiry.IsZero()) {
    renew_after = Clock::System().Elapsed() + (token.expiry - Time::Now()) - kRenewal;
  }
  const std::lock_guard lock(kept.mutex);
  kept.tokens[cache_key_] = {.token = token, .renew_after = renew_after};
  return token;
}

}  // namespace velmor::web
