// Private keys in PEM texts, and what is signed with them: tokens, JWS (RFC 7515) and certificate
// requests.

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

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

  // New keys from the system's secure source.
  static Result<PrivateKey> GenerateRsa(int bits);
  static Result<PrivateKey> GenerateEcP256();

  Type GetType() const;

  // PEM texts without encryption: PKCS #1 ("RSA PRIVATE KEY", RSA keys alone) and PKCS #8
  // ("PRIVATE KEY").
  Result<std::string> Pkcs1Pem() const;
  Result<std::string> Pkcs8Pem() const;

  // A JSON Web Token (RFC 7519) in compact form over the JSON object `claims`: RS256 for an RSA
  // key, ES256 for one on the curve P-256. Other keys fail.
  Result<std::string> SignJwt(std::string_view claims) const;

  // The JWS algorithm of the key, "RS256" or "ES256"; fails for any other key.
  Result<std::string> JwsAlgorithm() const;
  // The raw JWS signature of `data` under that algorithm (RFC 7518): for ES256 the two numbers
  // side by side.
  Result<std::string> SignJws(std::string_view data) const;
  // The public key as a JWK with its required members alone, in the order and form of which
  // thumbprints are taken (RFC 7638): {"e":...,"kty":"RSA","n":...} or {"crv":"P-256",...}.
  Result<std::string> PublicJwk() const;

  // A certificate request (PKCS #10, DER) for `common_name`, with `dns_names` as its subject's
  // alternative names, signed with SHA-256.
  Result<std::string> CertificateRequest(std::string_view common_name,
                                         const std::vector<std::string>& dns_names) const;

 private:
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}

  std::shared_ptr<evp_pkey_st> key_;
};

// The end of the validity of a DER certificate.
Result<Time> CertificateNotAfter(std::string_view der);

}  // namespace velmor::crypto
