// Key pairs of users and managed hubs: an RSA 2048 key and a self-signed certificate valid ten
// years, made with the openssl program, and handed out as a PKCS#12 key store under a password;
// and the RSA key of the ACME account, made in the process.

#pragma once

#include <string>

#include "base/context.h"
#include "services/admin/store/managed_hubs.h"

namespace velmor::admin {

struct KeyPairSettings {
  std::string openssl = "/usr/bin/openssl";  // OPENSSL_PATH
  std::string temporary_folder = "/tmp";     // OPENSSL_TEMP_FOLDER

  static KeyPairSettings FromEnvironment();
};

// Fails unless `password` is one that the openssl program reads whole from its input: no line
// break, no NUL, at most kMaxKeyStorePasswordBytes bytes. `name` names it in the error.
inline constexpr size_t kMaxKeyStorePasswordBytes = 1023;
Status CheckKeyStorePassword(std::string_view name, std::string_view password);

// None, running nothing, for an empty password; a password that CheckKeyStorePassword refuses
// fails. The key never
// leaves a folder of its own that only this process can enter, and that is removed at the end.
// Safe on any thread; takes about a second.
Result<std::optional<HubKeyPair>> GenerateKeyPair(const Context& context,
                                                  const KeyPairSettings& settings,
                                                  std::string_view password, bool fingerprint);

// Writes a new RSA key of 2048 bits from the system's secure source to `path` as PKCS #1 PEM, in a
// new file of mode 0600: the account key of the ACME authority. Fails when the file exists.
Status GenerateRSA(const std::string& path);

// The generator of the settings, for the records that make key pairs. Removes the work folders
// that generations of a killed process left in the settings' temporary folder.
KeyPairGenerator MakeKeyPairGenerator(KeyPairSettings settings);

}  // namespace velmor::admin
