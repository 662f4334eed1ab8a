// Unwrapped here and not by OpenSSL's own readers, which refuse AES-GCM in PBES2 and know single
// DES only through a provider that is not loaded.

#include "base/crypto/key_encryption.h"

#include <openssl/x509.h>

#include <algorithm>
#include <array>

#include "base/crypto/openssl.h"
#include "base/encoding.h"
#include "base/handle.h"
#include "base/io.h"
#include "base/text.h"

namespace velmor::crypto {
namespace {

constexpr size_t kDesKeySize = 8;
constexpr size_t kLegacySaltSize = 8;
constexpr long kDefaultGcmTagSize = 12;
constexpr long kLongestGcmTagSize = 16;
constexpr uint64_t kMostScryptMemory = uint64_t{256} << 20;
constexpr uint64_t kMostScryptCost = uint64_t{1} << 20;
constexpr uint64_t kMostScryptBlockSize = 32;
constexpr uint64_t kMostScryptParallelism = 16;
constexpr uint64_t kScryptBlockBytes = 128;

constexpr std::array kCbcCiphers{NID_des_ede3_cbc, NID_aes_128_cbc, NID_aes_192_cbc,
                                 NID_aes_256_cbc};
constexpr std::array kGcmCiphers{NID_aes_128_gcm, NID_aes_192_gcm, NID_aes_256_gcm};

bool IsAmong(const EVP_CIPHER* cipher, const auto& identifiers) {
  return cipher != nullptr && std::ranges::count(identifiers, EVP_CIPHER_get_nid(cipher)) > 0;
}

std::string_view View(const ASN1_STRING* string) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
          static_cast<size_t>(ASN1_STRING_length(string))};
}

Result<std::string_view> Octets(const ASN1_TYPE* value) {
  if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return Error("invalid parameters");
  return View(value->value.octet_string);
}

Error OutOfRange() { return Error(kErrTooLarge, "key derivation parameters out of range"); }

// Takes `rounds` from the budget, or refuses them before they are spent.
Status Spend(DerivationBudget& budget, uint64_t rounds) {
  if (rounds > kMostDerivationRounds || rounds > budget.rounds) return OutOfRange();
  budget.rounds -= rounds;
  return {};
}

// A parameter that is negative or does not fit reads as 0, which every range refuses.
uint64_t Count(const ASN1_INTEGER* number) {
  uint64_t value = 0;
  if (number == nullptr || ASN1_INTEGER_get_uint64(&value, number) != 1) return 0;
  return value;
}

template <typename T, auto kFree>
Result<Handle<T, kFree>> Unpack(const ASN1_ITEM* item, const ASN1_TYPE* sequence) {
  Handle<T, kFree> parameters(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, sequence)));
  if (!parameters) return LibraryError().Wrap("invalid parameters");
  return parameters;
}

Result<std::string> DeriveByPbkdf2(const ASN1_TYPE* encoded, std::string_view password, size_t size,
                                   DerivationBudget& budget) {
  const auto parameters =
      TRY((Unpack<PBKDF2PARAM, PBKDF2PARAM_free>(ASN1_ITEM_rptr(PBKDF2PARAM), encoded)));
  const int function =
      parameters->prf != nullptr ? OBJ_obj2nid(parameters->prf->algorithm) : NID_hmacWithSHA1;
  if (function != NID_hmacWithSHA1 && function != NID_hmacWithSHA256) {
    return Error("unsupported hash function");
  }

  const uint64_t iterations = Count(parameters->iter);
  if (iterations < 1) return Error("invalid iteration count");
  TRY(Spend(budget, iterations));
  return Pbkdf2(function == NID_hmacWithSHA1 ? Hash::kSha1 : Hash::kSha256, password,
                TRY(Octets(parameters->salt)), static_cast<int>(iterations), size);
}

Result<std::string> DeriveByScrypt(const ASN1_TYPE* encoded, std::string_view password, size_t size,
                                   DerivationBudget& budget) {
  const auto parameters =
      TRY((Unpack<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(ASN1_ITEM_rptr(SCRYPT_PARAMS), encoded)));
  const uint64_t cost = Count(parameters->costParameter);
  const uint64_t block_size = Count(parameters->blockSize);
  const uint64_t parallelism = Count(parameters->parallelizationParameter);
  if (cost < 2 || cost > kMostScryptCost || (cost & (cost - 1)) != 0 || block_size < 1 ||
      block_size > kMostScryptBlockSize || parallelism < 1 ||
      parallelism > kMostScryptParallelism ||
      cost * block_size * kScryptBlockBytes > kMostScryptMemory) {
    return OutOfRange();
  }
  TRY(Spend(budget, cost * block_size * parallelism));

  const std::string_view salt = View(parameters->salt);
  std::string key(size, '\0');
  TRY(Check(EVP_PBE_scrypt(password.data(), password.size(), Bytes(salt), salt.size(), cost,
                           block_size, parallelism, kMostScryptMemory, MutableBytes(key),
                           key.size())));
  return key;
}

Result<std::string> DeriveKey(const X509_ALGOR& function, std::string_view password, size_t size,
                              DerivationBudget& budget) {
  switch (OBJ_obj2nid(function.algorithm)) {
    case NID_id_pbkdf2:
      return DeriveByPbkdf2(function.parameter, password, size, budget);
    case NID_id_scrypt:
      return DeriveByScrypt(function.parameter, password, size, budget);
    default:
      return Error("unsupported key derivation function");
  }
}

void FreeSequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }

// The parameters are a nonce and, optionally, the size of the tag (RFC 5084).
Result<std::string> DecryptGcm(const ASN1_TYPE* encoded, std::string_view key,
                               std::string_view sealed) {
  const auto parameters =
      TRY((Unpack<ASN1_SEQUENCE_ANY, FreeSequence>(ASN1_ITEM_rptr(ASN1_SEQUENCE_ANY), encoded)));
  const std::string_view nonce = TRY(Octets(sk_ASN1_TYPE_value(parameters.get(), 0)));

  const ASN1_TYPE* size = sk_ASN1_TYPE_value(parameters.get(), 1);
  const long tag_size = size != nullptr && size->type == V_ASN1_INTEGER
                            ? ASN1_INTEGER_get(size->value.integer)
                            : kDefaultGcmTagSize;
  if (tag_size < kDefaultGcmTagSize || tag_size > kLongestGcmTagSize) {
    return Error("invalid tag size");
  }
  return OpenGcm(key, nonce, sealed, tag_size);
}

}  // namespace

Result<std::string> DecryptPemBlock(const PemBlock& block, std::string_view password) {
  const auto header = std::ranges::find_if(
      block.headers, [](const std::string& line) { return line.starts_with("DEK-Info:"); });
  if (header == block.headers.end()) return block.bytes;

  const Halves info = Cut(TrimSpace(Cut(*header, ":").after), ",");
  const bool single_des = info.before == "DES-CBC";
  const EVP_CIPHER* cipher =
      single_des ? EVP_des_ede3_cbc() : EVP_get_cipherbyname(std::string(info.before).c_str());
  if (!IsAmong(cipher, kCbcCiphers)) return Error("unknown encryption mode");

  const std::string vector = TRY(DecodeHex(info.after));
  const std::string seed = std::string(password) + vector.substr(0, kLegacySaltSize);
  const size_t key_size = EVP_CIPHER_get_key_length(cipher);
  std::string key;
  for (std::string digest; key.size() < key_size; key += digest) {
    digest = Digest(Hash::kMd5, digest + seed);
  }
  // Triple DES with three equal keys is single DES.
  if (single_des) key = Repeat(key.substr(0, kDesKeySize), 3);
  return RunBlockCipher(cipher, Direction::kDecrypt, key, vector, block.bytes, /*padded=*/true);
}

Result<std::string> DecryptPkcs8(std::string_view encrypted, std::string_view password,
                                 DerivationBudget& budget) {
  const unsigned char* next = Bytes(encrypted);
  const Handle<X509_SIG, X509_SIG_free> envelope(
      d2i_X509_SIG(nullptr, &next, static_cast<long>(encrypted.size())));
  if (!envelope) return LibraryError();

  const X509_ALGOR* scheme = nullptr;
  const ASN1_OCTET_STRING* content = nullptr;
  X509_SIG_get0(envelope.get(), &scheme, &content);
  if (OBJ_obj2nid(scheme->algorithm) != NID_pbes2) return Error("only PBES2 is supported");
  const auto parameters =
      TRY((Unpack<PBE2PARAM, PBE2PARAM_free>(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));

  const X509_ALGOR& encryption = *parameters->encryption;
  const EVP_CIPHER* cipher = EVP_get_cipherbyobj(encryption.algorithm);
  const bool gcm = IsAmong(cipher, kGcmCiphers);
  if (!gcm && !IsAmong(cipher, kCbcCiphers)) return Error("unsupported cipher");

  const std::string key =
      TRY(DeriveKey(*parameters->keyfunc, password, EVP_CIPHER_get_key_length(cipher), budget));
  if (gcm) return DecryptGcm(encryption.parameter, key, View(content));
  return RunBlockCipher(cipher, Direction::kDecrypt, key, TRY(Octets(encryption.parameter)),
                        View(content), /*padded=*/true);
}

}  // namespace velmor::crypto
