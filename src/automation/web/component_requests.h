// What a running component needs for its requests to the outside: a request that carries the
// engine's settings, and its OAuth2 token.

#pragma once

#include <string>

#include "automation/engine/contract/helper.h"
#include "automation/web/oauth2_token.h"
#include "automation/web/request.h"
#include "automation/web/token_endpoint.h"

namespace velmor::web {

// A request with the engine's "User-Agent" and proxies.
Request NewRequest(const action::Helper& helper, std::string method, std::string url);

// A valid token by the component's "OAuth2..." properties; see oauth2_manager.h.
Result<OAuth2Token> GetOAuth2Token(action::Helper& helper);

// The same by `properties` in place of the component's own, such as a copy that names the grant.
Result<OAuth2Token> GetOAuth2Token(action::Helper& helper, const action::Properties& properties);

// The resource owner's password grant at `client`'s token address; see token_endpoint.h.
Result<OAuth2Token> GetPasswordToken(action::Helper& helper, const OAuth2Client& client,
                                     const std::string& username, const std::string& password);

}  // namespace velmor::web
