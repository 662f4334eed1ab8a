#include "automation/engine/options.h"

#include "base/crypto/cipher.h"
#include "platform/installation/keys.h"

namespace velmor::action {

Result<std::string> ManagerOptions::Decrypt(std::string_view encrypted) const {
  if (encrypted.empty()) return std::string();
  if (key.empty()) return installation::DecryptPassword(encrypted);
  return crypto::DecryptPassword(encrypted, key);
}

}  // namespace velmor::action
