// What a running component needs for its requests to the outside: a request that carries the
// engine's settings, and its OAuth2 token.

#pragma once

#include <string>

#include "automation/engine/contract/helper.h"
#include "automation/web/oauth2_token.h"
#include "automation/web/request.h"

namespace velmor::web {

// A request with the engine's "User-Agent" and proxies.
Request NewRequest(const action::Helper& helper, std::string method, std::string url);

// A valid token by the component's "OAuth2..." properties; see oauth2_manager.h.
Result<OAuth2Token> GetOAuth2Token(action::Helper& helper);

}  // namespace velmor::web
