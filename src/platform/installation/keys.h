// The secrets of an installation, which `./hub init` makes at random. They are NAME=value lines in
// files of /etc/loomix/secrets: "hub.conf" has the hub's own, "federation.conf" those that it
// shares with its coordinator, and "admin.conf" those of the administration service. Each is read
// at its first use and kept; a process that needs none runs without the files. All functions may be
// called from any thread.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::installation {

// The value of a line of "hub.conf" or of "federation.conf". An empty one counts as missing.
Result<std::string> HubSecret(std::string_view name);
Result<std::string> FederationSecret(std::string_view name);
Result<std::string> AdminSecret(std::string_view name);

// AES-256 keys, of 32 bytes: for stored secrets, and for logins to the administration service.
Result<std::string> PlatformKey();
Result<std::string> WebLoginKey();

// What the subjects of one-time tokens begin with: for the control manager's calls to the
// coordinator, the push of readings, the registration of a node, and user certificates.
inline Result<std::string> StatusSubject() { return FederationSecret("StatusSubject"); }
inline Result<std::string> PushSubject() { return FederationSecret("PushSubject"); }
inline Result<std::string> NodeSubject() { return FederationSecret("NodeSubject"); }
inline Result<std::string> UserCertificateSubject() {
  return FederationSecret("UserCertificateSubject");
}

// A secret into and out of its encrypted text, under the platform key.
Result<std::string> EncryptPassword(std::string_view plain);
Result<std::string> DecryptPassword(std::string_view encrypted);

// The same under the web-login key.
Result<std::string> EncryptWebLoginPassword(std::string_view plain);
Result<std::string> DecryptWebLoginPassword(std::string_view encrypted);

}  // namespace velmor::installation
