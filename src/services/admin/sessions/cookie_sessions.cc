/*
 * Keeps the session in the cookie itself: the values and the time of writing become JSON, then
 * unpadded base64url, and a dot joins this text to its HMAC. Read checks the signature first, then
 * decodes, then judges the age. The server stores nothing per session, so another instance with
 * the same key can read the cookie.
 */
#include "services/admin/sessions/cookie_sessions.h"

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/environment.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/http/cookie.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::chrono::seconds kDefaultLifetime{28800};

// The time lies within the signed payload, so a browser that keeps a cookie beyond its Max-Age
// cannot make it younger.
struct SignedSession {
  SessionValues values;
  int64_t written = 0;  // Seconds since 1970.

  static constexpr auto kFields =
      Fields(Field("v", &SignedSession::values), Field("t", &SignedSession::written));
};

}  // namespace

CookieSessions::CookieSessions(std::string key, std::optional<std::chrono::seconds> lifetime,
                               std::function<Time()> now)
    : key_(std::move(key)), lifetime_(lifetime), now_(std::move(now)) {}

std::optional<std::chrono::seconds> CookieSessions::LifetimeFromEnvironment() {
  const std::optional<std::string> text = FindEnvironment("SESSION_MAX_AGE");
  if (!text) return kDefaultLifetime;
  const Result<int64_t> seconds = ParseInt(*text);
  // Zero and unreadable text both mean no lifetime, unlike an unset variable, which gives the
  // default. A negative number passes through and has Save delete the cookie.
  if (!seconds || *seconds == 0) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

// The signature covers the encoded text and not the JSON, so Read can check it before it decodes
// anything. The base64url alphabet has no dot, which leaves the dot free as the separator.
std::string CookieSessions::Sign(std::string_view payload) const {
  return EncodeBase64(crypto::Hmac(crypto::Hash::kSha256, key_, payload), kBase64UrlUnpadded);
}

Result<SessionValues> CookieSessions::Read(const http::Headers& request_headers) const {
  const std::optional<std::string> cookie = http::FindCookie(request_headers, kSessionCookie);
  if (!cookie || cookie->empty()) return SessionValues();
  const Halves parts = Cut(*cookie, ".");
  if (!parts.found || !crypto::EqualSecrets(Sign(parts.before), parts.after)) {
    return Error("securecookie: the value is not valid");
  }
  const std::string payload = TRY(DecodeBase64(parts.before, kBase64UrlUnpadded));
  const SignedSession session = TRY(json::Decode<SignedSession>(payload));
  // With a lifetime of 60 seconds, an age of 60 still passes and 61 fails.
  if (lifetime_ && lifetime_->count() > 0 && now_().Unix() - session.written > lifetime_->count()) {
    return Error("securecookie: expired timestamp");
  }
  return session.values;
}

void CookieSessions::Save(http::Headers& reply_headers, const SessionValues& values,
                          bool secure) const {
  const Time now = now_();
  http::Cookie cookie{.name = std::string(kSessionCookie),
                      .path = "/",
                      .http_only = true,
                      .secure = secure,
                      .same_site = "Lax"};
  // Deletion sends no value, only an expiry long past: one second after the start of 1970.
  if (lifetime_ && lifetime_->count() < 0) {
    cookie.max_age = std::chrono::seconds(-1);
    cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(1));
  } else {
    // Should the encoding fail, an empty JSON object is signed in place of the login.
    const std::string payload =
        json::Encode(SignedSession{.values = values, .written = now.Unix()}).value_or("{}");
    const std::string encoded = EncodeBase64(payload, kBase64UrlUnpadded);
    cookie.value = encoded + "." + Sign(encoded);
    // Without a lifetime neither attribute is set, and the browser decides how long it keeps the
    // cookie.
    if (lifetime_) {
      cookie.max_age = *lifetime_;
      cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(now.Unix())) + *lifetime_;
    }
  }
  http::SetCookie(reply_headers, cookie);
}

}  // namespace velmor::admin
