// The Digest access authentication computation (RFC 7616, and the older forms of RFC 2617 and
// RFC 2069), shared by every client that answers a Digest challenge: HTTP and RTSP alike.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto/digest.h"
#include "base/result.h"

namespace velmor::http {

struct DigestInput {
  crypto::Hash hash = crypto::Hash::kMd5;
  std::string_view username;
  std::string_view realm;
  std::string_view password;
  std::string_view method;
  std::string_view uri;  // As it goes on the request line.
  std::string_view nonce;

  // Empty for the form without quality of protection, where the next two are not used.
  std::string_view qop;
  uint32_t nonce_count = 1;
  std::string_view client_nonce;
};

// The lower-case hexadecimal "response" parameter.
std::string DigestResponse(const DigestInput& input);

// "00000001": the nonce count as the "nc" parameter carries it.
std::string FormatNonceCount(uint32_t nonce_count);

// A value for a quoted parameter of an "Authorization" header, without the quotes: `"` and `\`
// escaped. Fails on CR and LF, which would end the header line.
Result<std::string> QuoteDigestValue(std::string_view value);

}  // namespace velmor::http
