#include "base/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "base/crypto/openssl.h"
#include "base/encoding.h"

namespace velmor::crypto {
namespace {

// No input makes a digest fail; only a lack of memory does, which is an exception everywhere.
void Require(bool succeeded) {
  if (!succeeded) throw std::runtime_error(LibraryError().Text());
}

}  // namespace

const EVP_MD* Method(Hash hash) {
  switch (hash) {
    case Hash::kMd5:
      return EVP_md5();
    case Hash::kSha1:
      return EVP_sha1();
    case Hash::kSha256:
      return EVP_sha256();
    case Hash::kSha512:
      return EVP_sha512();
    case Hash::kSha512_256:
      return EVP_sha512_256();
  }
  return nullptr;
}

Hasher::Hasher(Hash hash) : state_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  Require(state_ && EVP_DigestInit_ex(state_.get(), Method(hash), nullptr) == 1);
}

Status Hasher::Write(std::string_view data) {
  return Check(EVP_DigestUpdate(state_.get(), data.data(), data.size()));
}

std::string Hasher::Finish() {
  std::string digest(EVP_MD_CTX_get_size(state_.get()), '\0');
  Require(EVP_DigestFinal_ex(state_.get(), MutableBytes(digest), nullptr) == 1);
  return digest;
}

std::string Digest(Hash hash, std::string_view data) {
  Hasher hasher(hash);
  Require(hasher.Write(data).has_value());
  return hasher.Finish();
}

std::string HexDigest(Hash hash, std::string_view data) { return EncodeHex(Digest(hash, data)); }

std::string Hmac(Hash hash, std::string_view key, std::string_view data) {
  std::string code(EVP_MD_get_size(Method(hash)), '\0');
  Require(HMAC(Method(hash), Bytes(key), static_cast<int>(key.size()), Bytes(data), data.size(),
               MutableBytes(code), nullptr) != nullptr);
  return code;
}

std::string Pbkdf2(Hash hash, std::string_view password, std::string_view salt, int iterations,
                   size_t size) {
  std::string key(size, '\0');
  Require(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), Bytes(salt),
                            static_cast<int>(salt.size()), iterations, Method(hash),
                            static_cast<int>(size), MutableBytes(key)) == 1);
  return key;
}

bool EqualSecrets(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(Bytes(a), Bytes(b), a.size()) == 0;
}

}  // namespace velmor::crypto
