// How the login and the certificates that a user has entered become the options of a client.

#pragma once

#include <optional>
#include <string>

#include "net/mqtt/client.h"

namespace velmor::mqtt {

struct Credentials {
  // Whether the broker is one of the cloud bridges that take a signed token for a password. The
  // password is then the token's audience, the private key signs it, and TLS has its defaults.
  bool IsCloudLogin() const { return username == "google"; }

  std::string username;
  std::string password;

  // PEM texts, not encrypted. Absent roots are the system's; an empty text trusts nobody. Without
  // a private key, the certificate's text must hold it.
  std::optional<std::string> root_ca;
  std::string certificate;
  std::string private_key;
};

// Sets the login and the TLS settings of `options`. A cloud login signs a new token, valid for
// `token_lifetime`, for every attempt to connect.
Status UseCredentials(ClientOptions& options, const Credentials& credentials,
                      std::chrono::seconds token_lifetime);

}  // namespace velmor::mqtt
