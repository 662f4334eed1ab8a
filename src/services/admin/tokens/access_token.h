// Personal access tokens: random texts that programs present as bearer tokens to the public API.
// Only the SHA-256 of a token is stored, so its text is shown once, when it is made.

#pragma once

#include <string>
#include <vector>

#include "base/time.h"
#include "services/admin/access/access.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

// What every token begins with: three letters for the product, "_at_".
inline constexpr std::string_view kAccessTokenPrefix = "vlm_at_";
inline constexpr size_t kAccessTokenRandomBytes = 32;

inline constexpr ErrorKind kErrEmptyTokenName{"access token name cannot be empty"};
inline constexpr ErrorKind kErrTokenExpired{"token has expired"};

struct AccessToken {
  std::string token_id;
  std::string display_name;
  std::string secret_hash;
  Time expires_at;  // The zero time never expires.
  std::string user_id;
  Time created_at;
  Time updated_at;
  std::string secret;  // Not stored: only in the record just made.

  static constexpr std::tuple kColumns{Column("token_id", &AccessToken::token_id),
                                       Column("display_name", &AccessToken::display_name),
                                       Column("secret_hash", &AccessToken::secret_hash),
                                       Column("expires_at", &AccessToken::expires_at),
                                       Column("user_id", &AccessToken::user_id),
                                       Column("created_at", &AccessToken::created_at),
                                       Column("updated_at", &AccessToken::updated_at)};

  // None while it has not expired: an expiry equal to `now` is still valid.
  Status IsValid(const Time& now = Time::Now()) const;
};

inline constexpr std::string_view kAccessTokenTable = "access_tokens";
TableDefinition AccessTokenTable();

// A new token, not stored. Fails with kErrEmptyTokenName.
Result<AccessToken> NewAccessToken(std::string_view name, const Time& expiry,
                                   std::string_view user_id);
std::string HashToken(std::string_view token);

Status InsertAccessToken(const Executor& database, AccessToken& token);
Result<std::vector<AccessToken>> GetAccessTokensForUser(const Executor& database,
                                                        std::string_view user_id);
// kErrNotFound when the user has no token of that identifier.
Result<AccessToken> GetAccessTokenForUser(const Executor& database, std::string_view user_id,
                                          std::string_view token_id);
// Every failure is kErrInvalidToken.
Result<AccessToken> GetAccessTokenBySecret(const Executor& database, std::string_view token);
Status DeleteAccessToken(const Executor& database, std::string_view token_id);
Status DeleteAccessTokensForUser(const Executor& database, std::string_view user_id);
// kErrInvalidToken or kErrTokenExpired.
Status IsValidAccessToken(const Executor& database, std::string_view token);

}  // namespace velmor::admin
