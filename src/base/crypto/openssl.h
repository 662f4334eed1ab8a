// The inside of this module: what its files share in talking to OpenSSL.

#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "base/crypto/digest.h"
#include "base/result.h"

namespace velmor::crypto {

inline const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

inline unsigned char* MutableBytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// Takes the reason for the latest failure off this thread's queue, which TLS also reads.
inline Error LibraryError() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  ERR_clear_error();
  return Error(reason != nullptr ? reason : "cryptographic operation failed");
}

// Success for the outcome 1.
inline Status Check(int outcome) { return outcome == 1 ? Status() : LibraryError(); }

const EVP_MD* Method(Hash hash);

enum class Direction { kDecrypt = 0, kEncrypt = 1 };

// Runs `input` through a cipher in CBC mode, with or without the padding of PKCS #7.
Result<std::string> RunBlockCipher(const EVP_CIPHER* cipher, Direction direction,
                                   std::string_view key, std::string_view vector,
                                   std::string_view input, bool padded);

// Authenticates and decrypts AES-GCM; `sealed` is the ciphertext and then the tag.
Result<std::string> OpenGcm(std::string_view key, std::string_view nonce, std::string_view sealed,
                            size_t tag_size);

}  // namespace velmor::crypto
