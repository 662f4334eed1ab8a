// The ways of logging in to an SMTP server (RFC 4954).

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::smtp {

struct ServerInfo {
  bool Offers(std::string_view mechanism) const;

  std::string host;
  bool encrypted = false;
  std::vector<std::string> mechanisms;  // In the server's order.
};

// The client's side of one login. Responses and challenges are not in base64 here.
struct Mechanism {
  std::string name;
  std::string initial_response;  // Empty for none.

  // Without it, any challenge is an error.
  std::function<Result<std::string>(std::string_view challenge)> answer;
};

// Chooses how to log in to a server that offers it, or refuses to.
using Authenticator = std::function<Result<Mechanism>(const ServerInfo& server)>;

struct Credentials {
  std::string username;
  std::string password;
};

// Both fail unless the connection is encrypted or stays on this host.
Result<Mechanism> PlainMechanism(const ServerInfo& server, const Credentials& credentials);
Result<Mechanism> LoginMechanism(const ServerInfo& server, const Credentials& credentials);

Mechanism CramMd5Mechanism(const Credentials& credentials);

// `authorization` is a token's type, a blank and the token. With `split` it goes in answer to a
// challenge, for servers that limit the length of a command. Fails unless the connection is
// encrypted.
Result<Mechanism> XOAuth2Mechanism(const ServerInfo& server, std::string_view username,
                                   std::string_view authorization, bool split);

}  // namespace velmor::smtp
