/*
 * Check chains the guard's steps: wait out the client's earlier failures, take a seat if the check
 * is costly, run it, and count a wrong result. The pacer is keyed by client and subject, the seats
 * by client alone.
 */
#include "platform/guard/secret_checks.h"

#include <algorithm>
#include <thread>

#include "base/crypto/digest.h"
#include "fmt/format.h"
#include "net/address.h"

namespace velmor::guard {
namespace {

size_t SeatsFor(const SecretCheckOptions& options) {
  if (options.costly_seats > 0) return options.costly_seats;
  // hardware_concurrency() may return 0, and without a seat no costly check could ever run.
  return std::max(1U, std::thread::hardware_concurrency());
}

// The key of a client's failures at a subject: the client and one of a few entries that the
// subject's digest picks, so that neither a long subject nor many of them grow the pacer.
std::string KeyOf(std::string_view client, std::string_view subject) {
  if (subject.empty()) return net::ClientHost(client);
  const std::string digest = crypto::Digest(crypto::Hash::kSha256, subject);
  // A first byte of 0xA7 is 167, and 167 % 16 picks entry 7. Subjects that fall on the same entry
  // share their failures, but only within one client.
  const auto entry = static_cast<unsigned char>(digest.front()) % kSubjectsOfOneClient;
  return fmt::format("{}\n{}", net::ClientHost(client), entry);
}

}  // namespace

SecretChecks::SecretChecks(SecretCheckOptions options, Clock& clock)
    : failures_(options.pacing, clock), costly_(SeatsFor(options), 1) {}

Status SecretChecks::AwaitTurn(const Context& context, std::string_view client,
                               std::string_view subject) {
  return failures_.Wait(context, KeyOf(client, subject));
}

void SecretChecks::Failed(std::string_view client, std::string_view subject) {
  failures_.Failed(KeyOf(client, subject));
}

Result<FairSeats::Permit> SecretChecks::CostlyTurn(const Context& context,
                                                   std::string_view client) {
  // The subject is left out of the key, so a client gains no further seats by varying names.
  return costly_.Acquire(context, net::ClientHost(client), kWaitingChecksOfOneClient);
}

Result<bool> SecretChecks::Check(const Context& context, std::string_view client,
                                 std::string_view subject, Cost cost,
                                 const std::function<bool()>& check) {
  // The wait comes before the seat, so a slowed client does not occupy one meanwhile.
  TRY(AwaitTurn(context, client, subject));
  bool right = false;
  if (cost == Cost::kCostly) {
    // The permit lasts until the end of this block, which keeps the seat for the whole check.
    const FairSeats::Permit seat = TRY(CostlyTurn(context, client));
    right = check();
  } else {
    right = check();
  }
  if (!right) Failed(client, subject);
  return right;
}

SecretChecks& ProcessSecretChecks() {
  // Never destroyed, so threads that still run while the process exits can go on using it.
  static auto& checks = *new SecretChecks();
  return checks;
}

}  // namespace velmor::guard
