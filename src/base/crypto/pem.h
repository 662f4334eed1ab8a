// The PEM text form of keys and certificates (RFC 7468, with the headers of RFC 1421).

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::crypto {

struct PemBlock {
  std::string type;                  // "CERTIFICATE"
  std::vector<std::string> headers;  // "DEK-Info: DES-CBC,0123456789ABCDEF"
  std::string bytes;
};

// The well-formed blocks of `text`; everything else is skipped.
std::vector<PemBlock> DecodePem(std::string_view text);

std::string EncodePem(const PemBlock& block);

}  // namespace velmor::crypto
