/*
 * Makes and checks bcrypt hashes with the crypt library. Both functions refuse unfit passwords and
 * costs first, then run crypt_rn() on a state of their own. A new hash is made from a random
 * setting; a check hashes the password again with the stored hash as the setting and compares the
 * results.
 */
#include "base/crypto/bcrypt.h"

#include <crypt.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/crypto/digest.h"
#include "base/random.h"

namespace velmor::crypto {
namespace {

constexpr std::string_view kPrefix = "$2b$";
constexpr size_t kSaltBytes = 16;

// The crypt state is 32 KiB: it lives on the heap, never on a handler's stack.
std::unique_ptr<crypt_data> NewState() {
  auto state = std::make_unique<crypt_data>();
  std::memset(state.get(), 0, sizeof(crypt_data));
  return state;
}

// An error comes as null or as a text that begins with '*', which no valid hash does.
bool Failed(const char* result) { return result == nullptr || result[0] == '*'; }

bool CostInRange(int cost) { return cost >= kBcryptLeastCost && cost <= kBcryptMostCost; }

// The cost of a hash "$2b$12$...": two digits after the prefix, whichever variant it names.
std::optional<int> CostOf(std::string_view hash) {
  constexpr size_t kCostAt = 4;
  // In "$2b$12$" the dollar signs stand at 0, 3 and 6 and the digits at 4 and 5. The length is
  // tested first, so no index runs past the end.
  if (hash.size() < kCostAt + 3 || hash[0] != '$' || hash[3] != '$' || hash[kCostAt + 2] != '$' ||
      !std::isdigit(static_cast<unsigned char>(hash[kCostAt])) ||
      !std::isdigit(static_cast<unsigned char>(hash[kCostAt + 1]))) {
    return std::nullopt;
  }
  return (hash[kCostAt] - '0') * 10 + (hash[kCostAt + 1] - '0');
}

}  // namespace

Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return Errorf("password longer than {} bytes", kBcryptMaxPasswordBytes);
  }
  // crypt_rn() takes a C string and would stop at the NUL, hashing only the part before it.
  if (password.find('\0') != std::string_view::npos) return Error("password holds a NUL byte");
  if (!CostInRange(cost)) return Errorf("bcrypt: bad cost {}", cost);
  const std::string random = RandomBytes(kSaltBytes);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kPrefix.data(), cost, random.data(), static_cast<int>(random.size()),
                       setting, sizeof(setting)) == nullptr) {
    return Errorf("bcrypt: bad cost {}: {}", cost, std::strerror(errno));
  }
  const std::unique_ptr<crypt_data> state = NewState();
  const std::string phrase(password);
  const char* hashed = crypt_rn(phrase.c_str(), setting, state.get(), sizeof(crypt_data));
  if (Failed(hashed)) return Errorf("bcrypt: {}", std::strerror(errno));
  return std::string(hashed);  // It lies inside the state, which goes now.
}

bool BcryptMatches(std::string_view password, std::string_view hash) {
  const std::optional<int> cost = CostOf(hash);
  // Tested before any hashing, since the cost in `hash` sets how long crypt_rn() works.
  if (!cost || !CostInRange(*cost) || password.size() > kBcryptMaxPasswordBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::unique_ptr<crypt_data> state = NewState();
  const std::string phrase(password);
  const std::string setting(hash);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), state.get(), sizeof(crypt_data));
  // The failure test comes first because `hashed` may be null, with no text to compare.
  return !Failed(hashed) && EqualSecrets(hashed, hash);
}

}  // namespace velmor::crypto
