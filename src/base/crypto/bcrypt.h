// bcrypt password hashes ("$2b$"), through the system's crypt library. OpenSSL has none.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::crypto {

// bcrypt reads no more of a password than this; longer ones are refused rather than cut.
inline constexpr size_t kBcryptMaxPasswordBytes = 72;
inline constexpr int kBcryptDefaultCost = 12;
// The costs taken, each one doubling the work: 14 takes about a second. A hash names its own cost,
// and one from outside could ask for days.
inline constexpr int kBcryptLeastCost = 4;
inline constexpr int kBcryptMostCost = 14;

// A new hash of `password` with a random salt. Fails for a password longer than
// kBcryptMaxPasswordBytes, or one that holds a NUL byte, for a cost outside kBcryptLeastCost to
// kBcryptMostCost, and when the library refuses. It takes
// about a quarter of a second at cost 12; call it outside locks. Safe on any thread.
Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// Whether `password` matches `hash`. An empty or malformed hash matches nothing, nor does one whose
// cost lies outside kBcryptLeastCost to kBcryptMostCost.
bool BcryptMatches(std::string_view password, std::string_view hash);

}  // namespace velmor::crypto
