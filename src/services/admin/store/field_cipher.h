// How the administration service seals a secret that it keeps in a stored record: AES-256 in CBC
// mode with zero padding, under the SHA-256 digest of a text of the record or the installation,
// with an initialisation vector of one block made from another. Records written by earlier
// versions are read with the same choices, so none of them may change.
//
//   const FieldCipher cipher(salt + hub.org_id, FieldCipher::IdentifierVector(hub.uuid));
//   hub.private_key = TRY(cipher.Seal(pkcs12));

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::admin {

class FieldCipher {
 public:
  // `vector` is one block of 16 bytes.
  FieldCipher(std::string_view key_material, std::string vector);

  // The vector made of an identifier such as a UUID: its text without hyphens, cut to one block
  // and right-aligned in it with blanks.
  static std::string IdentifierVector(std::string_view identifier);

  Result<std::string> Seal(std::string_view plain) const;

  // Fails for a text that is not whole blocks. Zero bytes at the end of the clear text are lost.
  Result<std::string> Open(std::string_view sealed) const;

 private:
  std::string key_;
  std::string vector_;
};

}  // namespace velmor::admin
