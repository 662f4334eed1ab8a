/*
 * Reads, generates and writes private keys through OpenSSL, and signs with them. PEM text is split
 * into blocks, the DER of a block becomes an EVP_PKEY, and results leave as PEM, JSON or raw
 * signature bytes. For a token, JwsAlgorithm first settles the algorithm from the key, and SignJws
 * then signs the encoded header and claims in the form which that algorithm asks for.
 */
#include "base/crypto/private_key.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include "base/crypto/key_encryption.h"
#include "base/crypto/openssl.h"
#include "base/crypto/pem.h"
#include "base/encoding.h"
#include "base/handle.h"

namespace velmor::crypto {
namespace {

constexpr int kEs256Bits = 256;
constexpr int kEs256NumberSize = 32;

using Key = Handle<EVP_PKEY, EVP_PKEY_free>;

Result<Key> ParseKey(std::string_view bytes) {
  const unsigned char* next = Bytes(bytes);
  Key key(d2i_AutoPrivateKey(nullptr, &next, static_cast<long>(bytes.size())));
  if (!key) return LibraryError();
  ERR_clear_error();  // The forms that were tried in vain.
  return key;
}

Result<std::string> MarshalPkcs8(const EVP_PKEY* key) {
  const Handle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
  const int size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
  if (size <= 0) return LibraryError();

  std::string bytes(size, '\0');
  // The encoder moves the pointer it is given past what it wrote, so it gets one of its own. The
  // call above, with null, only measured the length.
  unsigned char* next = MutableBytes(bytes);
  i2d_PKCS8_PRIV_KEY_INFO(info.get(), &next);
  return bytes;
}

// Decrypts and parses the two kinds of block that are to be rewritten, and returns other blocks as
// they are, headers included. `budget` belongs to the whole text, so what one block spends on key
// derivation is gone for the next.
Result<PemBlock> Normalize(const PemBlock& block, std::string_view password,
                           DerivationBudget& budget) {
  Key key;
  if (block.type == "RSA PRIVATE KEY") {
    const std::string bytes = TRY(DecryptPemBlock(block, password), "failed to decrypt");
    key = TRY(ParseKey(bytes), "failed to parse pkcs1 private key");
  } else if (block.type == "ENCRYPTED PRIVATE KEY") {
    const std::string bytes =
        TRY(DecryptPkcs8(block.bytes, password, budget), "failed to parse pkcs8 private key");
    key = TRY(ParseKey(bytes), "failed to parse pkcs8 private key");
  } else {
    return block;
  }

  std::string bytes = TRY(MarshalPkcs8(key.get()), "failed to marshal pkcs8 private key");
  // The headers are left behind on purpose: a "DEK-Info" kept here would declare the plain bytes
  // encrypted.
  return PemBlock{.type = "PRIVATE KEY", .bytes = std::move(bytes)};
}

Result<std::string> SignSha256(EVP_PKEY& key, std::string_view data) {
  const Handle<EVP_MD_CTX, EVP_MD_CTX_free> state(EVP_MD_CTX_new());
  // This is the most that a signature can take. An ECDSA signature in DER varies in length, up to
  // 72 bytes for P-256, so the string is cut to the length that EVP_DigestSign reports.
  size_t size = EVP_PKEY_get_size(&key);
  std::string signature(size, '\0');
  TRY(Check(EVP_DigestSignInit(state.get(), nullptr, EVP_sha256(), nullptr, &key)));
  TRY(Check(EVP_DigestSign(state.get(), MutableBytes(signature), &size, Bytes(data), data.size())));
  signature.resize(size);
  return signature;
}

// A token carries the two numbers of an ECDSA signature side by side, not in DER.
Result<std::string> FlattenSignature(std::string_view der) {
  const unsigned char* next = Bytes(der);
  const Handle<ECDSA_SIG, ECDSA_SIG_free> signature(
      d2i_ECDSA_SIG(nullptr, &next, static_cast<long>(der.size())));
  if (!signature) return LibraryError();

  // Each number fills exactly 32 bytes, 64 in all. One that fits in 31 bytes gets a zero byte in
  // front, without which a reader would split the signature at the wrong place.
  std::string flat(size_t{2} * kEs256NumberSize, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), MutableBytes(flat), kEs256NumberSize);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), MutableBytes(flat) + kEs256NumberSize,
               kEs256NumberSize);
  return flat;
}

std::string Segment(std::string_view bytes) { return EncodeBase64(bytes, kBase64UrlUnpadded); }

// A number of the public key, big-endian, padded on the left to `size` bytes when it is shorter.
Result<std::string> KeyNumber(const EVP_PKEY& key, const char* name, int size = 0) {
  // Starting from null makes OpenSSL allocate the number, which is then ours to free.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(&key, name, &raw) != 1) return LibraryError();
  const Handle<BIGNUM, BN_free> number(raw);
  // With `size` 0 the number takes its shortest form, as a JWK wants for RSA: 65537 gives 3 bytes.
  // A P-256 coordinate is asked for with 32 and keeps its leading zeros.
  const int length = std::max(size, BN_num_bytes(number.get()));
  std::string bytes(length, '\0');
  BN_bn2binpad(number.get(), MutableBytes(bytes), length);
  return bytes;
}

}  // namespace

// A block that cannot be decrypted or parsed fails the whole text, so no partial result is
// returned. A text without blocks gives an empty string.
Result<std::string> NormalizePrivateKey(std::string_view pem, std::string_view password) {
  std::string normalized;
  DerivationBudget budget;
  for (const PemBlock& block : DecodePem(pem)) {
    normalized += EncodePem(TRY(Normalize(block, password, budget)));
  }
  return normalized;
}

Result<PrivateKey> PrivateKey::GenerateRsa(int bits) {
  Key key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) return LibraryError();
  return PrivateKey(std::move(key));
}

Result<PrivateKey> PrivateKey::GenerateEcP256() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return LibraryError();
  return PrivateKey(std::move(key));
}

Result<std::string> PrivateKey::Pkcs1Pem() const {
  // Checked first because i2d_PrivateKey writes an EC key as SEC 1, which would then stand under
  // the RSA label.
  if (GetType() != Type::kRsa) return Error("not an RSA key");
  // The traditional form of an RSA key is PKCS #1.
  const int size = i2d_PrivateKey(key_.get(), nullptr);
  if (size <= 0) return LibraryError();
  std::string bytes(size, '\0');
  unsigned char* next = MutableBytes(bytes);
  i2d_PrivateKey(key_.get(), &next);
  return EncodePem({.type = "RSA PRIVATE KEY", .bytes = std::move(bytes)});
}

Result<std::string> PrivateKey::Pkcs8Pem() const {
  std::string bytes = TRY(MarshalPkcs8(key_.get()));
  return EncodePem({.type = "PRIVATE KEY", .bytes = std::move(bytes)});
}

Result<PrivateKey> PrivateKey::Parse(std::string_view pem) {
  for (const PemBlock& block : DecodePem(pem)) {
    // Blocks of other types, such as "EC PARAMETERS" in front of an EC key, are skipped. The first
    // match decides: when it does not parse, later keys are not tried.
    if (block.type.ends_with("PRIVATE KEY")) return PrivateKey(TRY(ParseKey(block.bytes)));
  }
  return Error("no private key in the PEM text");
}

PrivateKey::Type PrivateKey::GetType() const {
  if (EVP_PKEY_is_a(key_.get(), "RSA") == 1) return Type::kRsa;
  return EVP_PKEY_is_a(key_.get(), "EC") == 1 ? Type::kEllipticCurve : Type::kOther;
}

Result<std::string> PrivateKey::SignJwt(std::string_view claims) const {
  const std::string header = fmt::format(R"({{"alg":"{}","typ":"JWT"}})", TRY(JwsAlgorithm()));
  // The signature covers the encoded segments with the dot between them, not the JSON itself, so
  // `content` must go into the token exactly as it was signed. The claims are put in as given,
  // without a check that they are JSON.
  const std::string content = Segment(header) + "." + Segment(claims);
  return content + "." + Segment(TRY(SignJws(content)));
}

// SignJws and PublicJwk branch on the returned text and take whatever is not "RS256" for an
// elliptic curve key with 32-byte numbers. Another algorithm added here needs a branch in both.
Result<std::string> PrivateKey::JwsAlgorithm() const {
  if (GetType() == Type::kRsa) return std::string("RS256");
  if (GetType() == Type::kEllipticCurve && EVP_PKEY_get_bits(key_.get()) == kEs256Bits) {
    return std::string("ES256");
  }
  return Error("key is neither RSA nor on the curve P-256");
}

Result<std::string> PrivateKey::SignJws(std::string_view data) const {
  // Asking for the algorithm first makes an unsupported key fail before anything is signed.
  const bool rsa = TRY(JwsAlgorithm()) == "RS256";
  std::string signature = TRY(SignSha256(*key_, data));
  if (!rsa) signature = TRY(FlattenSignature(signature));
  return signature;
}

Result<std::string> PrivateKey::PublicJwk() const {
  if (TRY(JwsAlgorithm()) == "RS256") {
    // Members stand in alphabetical order without spaces, because a thumbprint is a hash of this
    // very text; another member or a blank would change it.
    return fmt::format(R"({{"e":"{}","kty":"RSA","n":"{}"}})",
                       Segment(TRY(KeyNumber(*key_, OSSL_PKEY_PARAM_RSA_E))),
                       Segment(TRY(KeyNumber(*key_, OSSL_PKEY_PARAM_RSA_N))));
  }
  return fmt::format(R"({{"crv":"P-256","kty":"EC","x":"{}","y":"{}"}})",
                     Segment(TRY(KeyNumber(*key_, OSSL_PKEY_PARAM_EC_PUB_X, kEs256NumberSize))),
                     Segment(TRY(KeyNumber(*key_, OSSL_PKEY_PARAM_EC_PUB_Y, kEs256NumberSize))));
}

}  // namespace velmor::crypto
