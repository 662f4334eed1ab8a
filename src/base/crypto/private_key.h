// Private keys in PEM texts, and the tokens signed with them.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_pkey_st;

namespace velmor::crypto {

// Rewrites every "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" block as an unencrypted PKCS #8
// "PRIVATE KEY", and passes other blocks through. Text outside blocks is dropped.
Result<std::string> NormalizePrivateKey(std::string_view pem, std::string_view password);

// Copies share the key, and may be used from any thread.
class PrivateKey {
 public:
  enum class Type { kRsa, kEllipticCurve, kOther };

  // The first key of a PEM text, which is not encrypted: PKCS #8, PKCS #1 or SEC 1.
  static Result<PrivateKey> Parse(std::string_view pem);

  Type GetType() const;

  // A JSON Web Token (RFC 7519) in compact form over the JSON object `claims`: RS256 for an RSA
  // key, ES256 for one on the curve P-256. Other keys fail.
  Result<std::string> SignJwt(std::string_view claims) const;

 private:
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}

  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace velmor::crypto
