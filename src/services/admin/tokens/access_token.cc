#include "services/admin/tokens/access_token.h"

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/random.h"
#include "base/uuid.h"

namespace velmor::admin {
namespace {

std::string SelectFrom(const Executor& database, std::string_view condition) {
  return fmt::format("SELECT {} FROM access_tokens WHERE {} ORDER BY {}", ColumnList<AccessToken>(),
                     condition, database.Dialect().InsertionOrder("access_tokens"));
}

}  // namespace

Status AccessToken::IsValid(const Time& now) const {
  if (!expires_at.IsZero() && now > expires_at) return Error(kErrTokenExpired);
  return {};
}

TableDefinition AccessTokenTable() {
  return {.name = std::string(kAccessTokenTable),
          .columns = ColumnsOf<AccessToken>(),
          .primary_key = {"token_id"},
          .indexes = {{.name = "idx_secret_hash", .columns = {"secret_hash"}, .unique = true}}};
}

std::string HashToken(std::string_view token) {
  return crypto::HexDigest(crypto::Hash::kSha256, token);
}

Result<AccessToken> NewAccessToken(std::string_view name, const Time& expiry,
                                   std::string_view user_id) {
  if (name.empty()) return Error(kErrEmptyTokenName);
  AccessToken token;
  token.secret = std::string(kAccessTokenPrefix) + EncodeHex(RandomBytes(kAccessTokenRandomBytes));
  token.secret_hash = HashToken(token.secret);
  token.token_id = "tok-" + Uuid::Random().ToString();
  token.display_name = std::string(name);
  token.expires_at = expiry;
  token.user_id = std::string(user_id);
  return token;
}

Status InsertAccessToken(const Executor& database, AccessToken& token) {
  token.created_at = token.updated_at = Time::Now();
  TRY(Insert(database, kAccessTokenTable, token));
  return {};
}

Result<std::vector<AccessToken>> GetAccessTokensForUser(const Executor& database,
                                                        std::string_view user_id) {
  return database.All<AccessToken>(SelectFrom(database, "user_id = ?"), user_id);
}

Result<AccessToken> GetAccessTokenForUser(const Executor& database, std::string_view user_id,
                                          std::string_view token_id) {
  return database.One<AccessToken>(SelectFrom(database, "user_id = ? AND token_id = ?"), user_id,
                                   token_id);
}

Result<AccessToken> GetAccessTokenBySecret(const Executor& database, std::string_view token) {
  Result<AccessToken> found =
      database.One<AccessToken>(SelectFrom(database, "secret_hash = ?"), HashToken(token));
  if (!found) return Error(kErrInvalidToken);
  return found;
}

Status DeleteAccessToken(const Executor& database, std::string_view token_id) {
  TRY(database.Execute("DELETE FROM access_tokens WHERE token_id = ?", token_id));
  return {};
}

Status DeleteAccessTokensForUser(const Executor& database, std::string_view user_id) {
  TRY(database.Execute("DELETE FROM access_tokens WHERE user_id = ?", user_id));
  return {};
}

Status IsValidAccessToken(const Executor& database, std::string_view token) {
  return TRY(GetAccessTokenBySecret(database, token)).IsValid();
}

}  // namespace velmor::admin
