// Gives components a valid OAuth2 token, by the grant that their "OAuth2..." properties describe.
//
// With the authorization-code grant the first token stands in the properties, where it was put when
// a person authorised the component, and later ones come from refreshing it. With the
// client-credentials grant the manager asks for each. What it obtains is kept in the component's
// token file, and nothing in memory.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/web/oauth2_token.h"
#include "automation/web/token_endpoint.h"

namespace velmor::web {

// The name of the token file in a component's property storage.
inline constexpr std::string_view kTokenFileName = "oauth2token.json";

// A component's properties, as texts.
class OAuth2Properties {
 public:
  virtual ~OAuth2Properties() = default;

  // Empty when the property is absent.
  virtual std::string Optional(std::string_view name) const = 0;

  // Fails when the property is absent or empty.
  virtual Result<std::string> Required(std::string_view name) const = 0;
};

// One serves all components, from any thread.
class OAuth2Manager {
 public:
  explicit OAuth2Manager(std::optional<http::ProxyChooser> proxy = std::nullopt)
      : endpoints_(std::move(proxy)) {}

  // The caller holds the lock of the storage that `token_file` lies in, so that of several runs one
  // asks the server and the others find its token. A failure leaves the file as it was.
  Result<OAuth2Token> GetToken(const Context& context, const OAuth2Properties& properties,
                               std::string_view token_file);

 private:
  Result<OAuth2Token> ByAuthorizationCode(const Context& context,
                                          const OAuth2Properties& properties,
                                          std::string_view token_file);
  Result<OAuth2Token> ByClientCredentials(const Context& context,
                                          const OAuth2Properties& properties,
                                          std::string_view token_file) const;

  TokenEndpoints endpoints_;
};

}  // namespace velmor::web
