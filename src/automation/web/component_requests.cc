/*
 * Connects the web requests and OAuth2 code to a running component's helper, which supplies the
 * proxies, user agent, properties, context and token storage. GetOAuth2Token goes through a
 * manager obtained from the helper, while GetPasswordToken asks the token endpoint directly.
 */
#include "automation/web/component_requests.h"

#include "automation/web/oauth2_manager.h"

namespace velmor::web {
namespace {

// Having no chooser is passed on as nullopt, so the pointer-like result is never dereferenced when
// empty.
std::optional<http::ProxyChooser> ProxiesOf(const action::Helper& helper) {
  const auto chooser = helper.GetProxyFunc();
  return chooser ? std::optional(*chooser) : std::nullopt;
}

struct SharedOAuth2Manager : action::GeneralManager, OAuth2Manager {
  static constexpr std::string_view kId = "$oauth2$";
  using OAuth2Manager::OAuth2Manager;
};

// Lets the OAuth2 code read component properties through its own interface. It holds only a
// reference, so the properties must outlive it.
class ComponentProperties : public OAuth2Properties {
 public:
  explicit ComponentProperties(const action::Properties& properties) : properties_(properties) {}

  std::string Optional(std::string_view name) const override {
    return properties_.GetStringDefault(name);
  }
  Result<std::string> Required(std::string_view name) const override {
    return properties_.GetStringRequired(name);
  }

 private:
  const action::Properties& properties_;
};

}  // namespace

Request NewRequest(const action::Helper& helper, std::string method, std::string url) {
  Request request{.method = std::move(method), .url = std::move(url), .proxy = ProxiesOf(helper)};
  request.SetHeader("User-Agent", helper.UserAgent());
  return request;
}

Result<OAuth2Token> GetOAuth2Token(action::Helper& helper) {
  return GetOAuth2Token(helper, helper.GetProperties());
}

Result<OAuth2Token> GetOAuth2Token(action::Helper& helper, const action::Properties& properties) {
  const auto manager = TRY(helper.GetGeneralManager<SharedOAuth2Manager>(ProxiesOf(helper)));
  // Held until the function returns, so that GetToken works on the token file under the storage
  // lock.
  const KeyedLocks::Held storage = TRY(helper.LockPropertyStorage());
  return manager->GetToken(helper.GetContext(), ComponentProperties(properties),
                           helper.PropertyStoragePath(kTokenFileName));
}

Result<OAuth2Token> GetPasswordToken(action::Helper& helper, const OAuth2Client& client,
                                     const std::string& username, const std::string& password) {
  // Takes no storage lock and passes no token file, unlike GetOAuth2Token.
  return TokenEndpoints(ProxiesOf(helper))
      .RetrieveWithPassword(helper.GetContext(), client, username, password);
}

}  // namespace velmor::web
