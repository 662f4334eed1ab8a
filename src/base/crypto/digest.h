// Digests, and what is built on them. Results are raw bytes unless a name says otherwise.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

struct evp_md_ctx_st;

namespace velmor::crypto {

enum class Hash { kMd5, kSha1, kSha256, kSha512, kSha512_256 };

std::string Digest(Hash hash, std::string_view data);

// In lower-case hexadecimal.
std::string HexDigest(Hash hash, std::string_view data);

// The digest of a stream: everything written, until Finish() is called once.
class Hasher : public Writer {
 public:
  explicit Hasher(Hash hash);

  Status Write(std::string_view data) override;
  std::string Finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> state_;
};

// RFC 2104.
std::string Hmac(Hash hash, std::string_view key, std::string_view data);

// A key of `size` bytes from a password (RFC 8018). `iterations` is at least 1.
std::string Pbkdf2(Hash hash, std::string_view password, std::string_view salt, int iterations,
                   size_t size);

// Compares secrets in a time that does not tell where they differ.
bool EqualSecrets(std::string_view a, std::string_view b);

}  // namespace velmor::crypto
