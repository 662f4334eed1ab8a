// The inside of this module: the two ways in which a password protects a private key.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto/pem.h"
#include "base/result.h"

namespace velmor::crypto {

// The bytes of a block, decrypted as RFC 1423 has it when there is a "DEK-Info" header.
Result<std::string> DecryptPemBlock(const PemBlock& block, std::string_view password);

// What the derivations of the keys of one text may cost together, in rounds: a round is one
// PBKDF2 iteration, or one of scrypt's N times r times p, and each takes about a third of a
// microsecond here. The parameters come with the text, so that a text could otherwise ask for
// hours of work; each derivation is held to kMostDerivationRounds, and a text to its budget.
inline constexpr uint64_t kMostDerivationRounds = uint64_t{1} << 21;
inline constexpr uint64_t kMostTextDerivationRounds = uint64_t{1} << 22;

// Fails with kErrTooLarge, as "key derivation parameters out of range", before any work, for
// parameters beyond the bounds above or beyond what `budget` still holds, and takes from
// `budget` what a derivation costs.
struct DerivationBudget {
  uint64_t rounds = kMostTextDerivationRounds;
};

// The PrivateKeyInfo inside an EncryptedPrivateKeyInfo (RFC 5958) that uses PBES2. The key is
// derived by PBKDF2 with 1 to kMostDerivationRounds iterations, or by scrypt with N a power of
// two from 2 to 2^20, r from 1 to 32, p from 1 to 16, N times r times 128 bytes within 256 MiB
// and N times r times p within kMostDerivationRounds.
Result<std::string> DecryptPkcs8(std::string_view encrypted, std::string_view password,
                                 DerivationBudget& budget);

}  // namespace velmor::crypto
