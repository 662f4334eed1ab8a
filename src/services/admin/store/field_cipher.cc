#include "services/admin/store/field_cipher.h"

#include "base/crypto/cipher.h"
#include "base/crypto/digest.h"
#include "base/text.h"

namespace velmor::admin {

FieldCipher::FieldCipher(std::string_view key_material, std::string vector)
    : key_(crypto::Digest(crypto::Hash::kSha256, key_material)), vector_(std::move(vector)) {}

std::string FieldCipher::IdentifierVector(std::string_view identifier) {
  std::string digits = ReplaceAll(identifier, "-", "");
  if (digits.size() > crypto::kBlockSize) digits.resize(crypto::kBlockSize);
  return std::string(crypto::kBlockSize - digits.size(), ' ') + digits;
}

Result<std::string> FieldCipher::Seal(std::string_view plain) const {
  return crypto::EncryptCbc(plain, key_, vector_, crypto::Padding::kZeros);
}

Result<std::string> FieldCipher::Open(std::string_view sealed) const {
  if (sealed.size() % crypto::kBlockSize != 0) return Error("sealed text is not whole blocks");
  return crypto::DecryptCbc(sealed, key_, vector_, crypto::Padding::kZeros);
}

}  // namespace velmor::admin
