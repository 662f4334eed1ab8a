// The signed cookie "coordinator-session" that ties a browser or client to its user. The value is
// signed with HMAC-SHA-256 under the installation's session key, carries the time at which it was
// written, and is not encrypted: it holds no secret.

#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/time.h"
#include "net/http/headers.h"
#include "value/record.h"

namespace velmor::admin {

inline constexpr std::string_view kSessionCookie = "coordinator-session";

struct SessionValues {
  std::string user_id;
  std::optional<std::string> language;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  bool client_application = false;  // Opened through "/api/login".
  // The user's session generation at the login (see User); a cookie of an older version, which
  // has none, counts as of the first.
  int64_t generation = 0;

  static constexpr auto kFields =
      Fields(Field("userId", &SessionValues::user_id).OmitEmpty(),
             Field("lang", &SessionValues::language).OmitEmpty(),
             Field("vver", &SessionValues::version).OmitEmpty(),
             Field("plat", &SessionValues::platform).OmitEmpty(),
             Field("vs", &SessionValues::client_application).OmitEmpty(),
             Field("gen", &SessionValues::generation).OmitEmpty());
};

// Immutable once made; any number of threads may use it.
class CookieSessions {
 public:
  // Without a lifetime the cookie has no Max-Age and is never too old; a negative one deletes the
  // cookie at every save.
  CookieSessions(std::string key, std::optional<std::chrono::seconds> lifetime,
                 std::function<Time()> now = Time::Now);

  // SESSION_MAX_AGE: 28800 seconds when unset; a text that is no whole number counts as none.
  static std::optional<std::chrono::seconds> LifetimeFromEnvironment();

  // The request's session: empty values without a cookie; an error for a cookie that is not ours,
  // is damaged or has outlived the lifetime.
  Result<SessionValues> Read(const http::Headers& request_headers) const;

  // Adds the signed cookie, written now, to a reply. No script of a page reads it, no page of
  // another site has a browser send it with a form or a fetch, and on `secure` connections it
  // travels only over HTTPS.
  void Save(http::Headers& reply_headers, const SessionValues& values, bool secure) const;

 private:
  std::string Sign(std::string_view payload) const;

  std::string key_;
  std::optional<std::chrono::seconds> lifetime_;
  std::function<Time()> now_;
};

}  // namespace velmor::admin
