// The requests to an OAuth2 token endpoint (RFC 6749). They have no time limit but their context's.

#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/web/oauth2_token.h"
#include "automation/web/request.h"
#include "net/query.h"

namespace velmor::web {

// Who asks for tokens, and where.
struct OAuth2Client {
  std::string token_url;
  std::string id;
  std::string secret;
  std::vector<std::string> scopes;
};

// All methods may be called from any thread.
class TokenEndpoints {
 public:
  // Without a chooser the environment names the proxy.
  explicit TokenEndpoints(std::optional<http::ProxyChooser> proxy) : proxy_(std::move(proxy)) {}

  // The client-credentials grant, with the credentials in the form.
  Result<OAuth2Token> RetrieveWithClientCredentials(const Context& context,
                                                    const OAuth2Client& client) const;

  // The resource owner's password grant, for a public client: its id goes in the form, and no
  // secret.
  Result<OAuth2Token> RetrieveWithPassword(const Context& context, const OAuth2Client& client,
                                           const std::string& username,
                                           const std::string& password) const;

  // The JWT bearer grant (RFC 7523), by which a service account trades an assertion that it
  // signed; the scopes are among the assertion's claims.
  Result<OAuth2Token> RetrieveWithAssertion(const Context& context, const std::string& token_url,
                                            const std::string& assertion) const;

  // The refresh-token grant. Servers differ in where they want the client's credentials, so Basic
  // authorization is tried first, then the form, and the way that worked is remembered. A reply
  // without a refresh token leaves the old one in use.
  Result<OAuth2Token> Refresh(const Context& context, const OAuth2Client& client,
                              const std::string& refresh_token);

 private:
  enum class Authentication { kBasic, kForm };

  Request FormRequest(const std::string& url, const net::Query& form) const;
  // Asks for a token by `form`, with the client's scopes added.
  Result<OAuth2Token> Grant(const Context& context, const OAuth2Client& client,
                            net::Query form) const;
  Result<OAuth2Token> RefreshWith(Authentication authentication, const Context& context,
                                  const OAuth2Client& client,
                                  const std::string& refresh_token) const;

  const std::optional<http::ProxyChooser> proxy_;

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Authentication> learned_;  // By URL and client.
};

}  // namespace velmor::web
