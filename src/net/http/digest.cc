/*
 * Computes the Digest response by hashing twice: the credentials and the request are hashed apart,
 * then both results are hashed with the nonce.
 */
#include "net/http/digest.h"

#include <fmt/format.h>

#include "base/text.h"

namespace velmor::http {

std::string DigestResponse(const DigestInput& input) {
  const auto hash = [&input](std::initializer_list<std::string_view> parts) {
    return crypto::HexDigest(input.hash, Join(parts, ":"));
  };
  const std::string secret = hash({input.username, input.realm, input.password});
  const std::string request = hash({input.method, input.uri});
  if (input.qop.empty()) return hash({secret, input.nonce, request});
  // The server hashes the same text, so the count must be the eight digits sent as "nc": 10 goes
  // in as "0000000a".
  return hash({secret, input.nonce, FormatNonceCount(input.nonce_count), input.client_nonce,
               input.qop, request});
}

std::string FormatNonceCount(uint32_t nonce_count) { return fmt::format("{:08x}", nonce_count); }

Result<std::string> QuoteDigestValue(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size());
  for (const char character : value) {
    if (character == '\r' || character == '\n') {
      return Error("a line break cannot be sent in a Digest authorization");
    }
    // The backslash goes in ahead of the character, so `a"b` becomes `a\"b`.
    if (character == '"' || character == '\\') quoted += '\\';
    quoted += character;
  }
  return quoted;
}

}  // namespace velmor::http
