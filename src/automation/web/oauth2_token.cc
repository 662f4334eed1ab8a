#include "automation/web/oauth2_token.h"

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/keys.h"
#include "value/json.h"

namespace velmor::web {
namespace {

// A token must not expire on its way to the server.
constexpr Duration kExpiryMargin = 10s;

}  // namespace

bool OAuth2Token::IsValid() const {
  return !access_token.empty() && (expiry.IsZero() || expiry > Time::Now() + kExpiryMargin);
}

Result<std::optional<OAuth2Token>> LoadToken(std::string_view file) {
  using installation::DecryptPassword;
  if (!FileExists(file)) return std::nullopt;

  const std::string text = TRY(ReadFile(file), "failed to read token file");
  OAuth2Token token = TRY(json::Decode<OAuth2Token>(text), "failed to unmarshal token");
  token.access_token = TRY(DecryptPassword(token.access_token), "failed to decrypt access token");
  if (!token.refresh_token.empty()) {
    token.refresh_token =
        TRY(DecryptPassword(token.refresh_token), "failed to decrypt refresh token");
  }
  return token;
}

Status SaveToken(std::string_view file, OAuth2Token token) {
  using installation::EncryptPassword;
  token.access_token = TRY(EncryptPassword(token.access_token), "failed to encrypt access token");
  if (!token.refresh_token.empty()) {
    token.refresh_token =
        TRY(EncryptPassword(token.refresh_token), "failed to encrypt refresh token");
  }

  const std::string text = TRY(json::Encode(token), "failed to marshal token");
  TRY(MakeFolders(FolderName(file)), "failed to write file token");
  TRY(ReplaceFile(file, text), "failed to write file token");
  return {};
}

}  // namespace velmor::web
