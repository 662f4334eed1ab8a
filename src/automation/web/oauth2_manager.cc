#include "automation/web/oauth2_manager.h"

#include "base/file.h"
#include "base/text.h"

namespace velmor::web {
namespace {

Result<OAuth2Token> ReadAuthorizedToken(const OAuth2Properties& properties) {
  OAuth2Token token;
  token.access_token = TRY(properties.Required("OAuth2AccessToken"));
  token.token_type = properties.Optional("OAuth2TokenType");
  token.refresh_token = properties.Optional("OAuth2RefreshToken");
  if (const std::string expiry = properties.Optional("OAuth2Expiry"); !expiry.empty()) {
    token.expiry = TRY(ParseRfc3339(expiry), "invalid expiry format");
  }
  return token;
}

Result<OAuth2Client> ReadRefreshingClient(const OAuth2Properties& properties) {
  OAuth2Client client;
  client.id = TRY(properties.Required("OAuth2ClientID"));
  client.secret = properties.Optional("OAuth2ClientSecret");
  // Refreshing needs none of these, but without them nobody can have authorised the component.
  for (const std::string_view name : {"OAuth2RedirectURL", "OAuth2Scopes", "OAuth2AuthURL"}) {
    TRY(properties.Required(name));
  }
  client.token_url = TRY(properties.Required("OAuth2TokenURL"));
  return client;
}

Result<OAuth2Client> ReadCredentialsClient(const OAuth2Properties& properties) {
  OAuth2Client client;
  client.id = TRY(properties.Required("OAuth2ClientID"));
  client.secret = TRY(properties.Required("OAuth2ClientSecret"));
  client.token_url = TRY(properties.Required("OAuth2TokenURL"));
  if (const std::string scopes = properties.Optional("OAuth2Scopes"); !scopes.empty()) {
    for (const std::string& scope : Split(scopes, ",")) {
      client.scopes.emplace_back(TrimSpace(scope));
    }
  }
  return client;
}

}  // namespace

Result<OAuth2Token> OAuth2Manager::GetToken(const Context& context,
                                            const OAuth2Properties& properties,
                                            std::string_view token_file) {
  return properties.Optional("OAuth2GrantType") == "client_credentials"
             ? ByClientCredentials(context, properties, token_file)
             : ByAuthorizationCode(context, properties, token_file);
}

Result<OAuth2Token> OAuth2Manager::ByAuthorizationCode(const Context& context,
                                                       const OAuth2Properties& properties,
                                                       std::string_view token_file) {
  const OAuth2Token authorized = TRY(ReadAuthorizedToken(properties));
  if (authorized.IsValid()) {
    // A person has authorised the component anew, so a stored token, if there is one, is stale.
    if (FileExists(token_file)) Remove(token_file).Ignore();
    return authorized;
  }

  const std::optional<OAuth2Token> stored = TRY(LoadToken(token_file));
  if (stored && stored->IsValid()) return *stored;

  const OAuth2Token& latest = stored && stored->expiry > authorized.expiry ? *stored : authorized;
  const OAuth2Client client = TRY(ReadRefreshingClient(properties));
  OAuth2Token token = TRY(endpoints_.Refresh(context, client, latest.refresh_token));
  TRY(SaveToken(token_file, token));
  return token;
}

Result<OAuth2Token> OAuth2Manager::ByClientCredentials(const Context& context,
                                                       const OAuth2Properties& properties,
                                                       std::string_view token_file) const {
  const std::optional<OAuth2Token> stored = TRY(LoadToken(token_file));
  if (stored && stored->IsValid()) return *stored;

  const OAuth2Client client = TRY(ReadCredentialsClient(properties));
  OAuth2Token token = TRY(endpoints_.RetrieveWithClientCredentials(context, client));
  TRY(SaveToken(token_file, token));
  return token;
}

}  // namespace velmor::web
