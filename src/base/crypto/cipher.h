// AES, and the one form in which secrets are stored. Keys are raw bytes: 16, 24 or 32 of them.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::crypto {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kBlockSize = 16;

// AES-GCM without additional data: a fresh 12-byte nonce, the ciphertext and the 16-byte tag.
Result<std::string> Encrypt(std::string_view plaintext, std::string_view key);

// Fails, giving nothing, for a wrong key and for anything altered or cut short.
Result<std::string> Decrypt(std::string_view encrypted, std::string_view key);

// The same in standard base64: the text of a stored secret.
Result<std::string> EncryptPassword(std::string_view plaintext, std::string_view key);
Result<std::string> DecryptPassword(std::string_view encrypted, std::string_view key);

// The first kKeySize bytes of a file; a shorter one fails.
Result<std::string> KeyFromFile(std::string_view path);

enum class Padding {
  kPkcs7,
  kZeros,  // Up to a whole block; decrypting drops all trailing zero bytes.
};

// AES-CBC, for formats that prescribe it: it does not notice tampering. `vector` is one block.
Result<std::string> EncryptCbc(std::string_view plaintext, std::string_view key,
                               std::string_view vector, Padding padding);
Result<std::string> DecryptCbc(std::string_view encrypted, std::string_view key,
                               std::string_view vector, Padding padding);

}  // namespace velmor::crypto
