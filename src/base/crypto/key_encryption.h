// The inside of this module: the two ways in which a password protects a private key.

#pragma once

#include <string>
#include <string_view>

#include "base/crypto/pem.h"
#include "base/result.h"

namespace velmor::crypto {

// The bytes of a block, decrypted as RFC 1423 has it when there is a "DEK-Info" header.
Result<std::string> DecryptPemBlock(const PemBlock& block, std::string_view password);

// The PrivateKeyInfo inside an EncryptedPrivateKeyInfo (RFC 5958) that uses PBES2.
Result<std::string> DecryptPkcs8(std::string_view encrypted, std::string_view password);

}  // namespace velmor::crypto
