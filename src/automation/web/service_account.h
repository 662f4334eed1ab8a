// Tokens for a Google service account, whose key a component holds as JSON: an RS256 assertion
// signed with the account's private key is traded at the key's token URL.
//
//   const auto account = TRY(web::ServiceAccount::FromKey(key_json, {kStorageScope}, proxy));
//   request.bearer_token = TRY(account.Token(context)).access_token;

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/web/oauth2_token.h"
#include "automation/web/token_endpoint.h"
#include "base/crypto/private_key.h"

namespace velmor::web {

// Cheap to copy; any thread may use it.
class ServiceAccount {
 public:
  // Fails on a text that is no service account's key, or whose private key does not read.
  static Result<ServiceAccount> FromKey(std::string_view key_json, std::vector<std::string> scopes,
                                        std::optional<http::ProxyChooser> proxy = std::nullopt);

  // A token that lasts at least a minute more. Tokens are kept for the whole process, by key and
  // scopes, until then.
  Result<OAuth2Token> Token(const Context& context) const;

 private:
  ServiceAccount(std::string cache_key, std::string email, std::string token_url,
                 crypto::PrivateKey key, std::vector<std::string> scopes,
                 std::optional<http::ProxyChooser> proxy)
      : cache_key_(std::move(cache_key)),
        email_(std::move(email)),
        token_url_(std::move(token_url)),
        key_(std::move(key)),
        scopes_(std::move(scopes)),
        proxy_(std::move(proxy)) {}

  Result<std::string> Assertion() const;

  std::string cache_key_;
  std::string email_;
  std::string token_url_;
  crypto::PrivateKey key_;
  std::vector<std::string> scopes_;
  std::optional<http::ProxyChooser> proxy_;
};

}  // namespace velmor::web
