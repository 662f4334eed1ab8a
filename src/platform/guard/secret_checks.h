// The guard of every secret that the network may guess: passwords, tokens, one-time tokens. A
// client that keeps failing the checks of one program is slowed, and nobody else; a client is its
// address, and on IPv6 its /64, since a host there may take any address of it. Checks that cost a
// processor for a while, such as bcrypt or PBKDF2, take turns by client, so that a client that
// sends many at once waits behind its own and holds one processor.
//
//   const Result<bool> opened = guard::ProcessSecretChecks().Check(
//       request.GetContext(), client, endpoint_id, guard::Cost::kCostly,
//       [&] { return endpoint.Opens(password); });
//   if (!opened) ...  // Paced too long, too many of this client's waiting, or the request ended.
//   if (!*opened) ...  // A wrong secret, counted against the client.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/fair_seats.h"
#include "base/rate_limit.h"

namespace velmor::guard {

// Of a client's waiting costly checks, those beyond this many are refused at once.
inline constexpr size_t kWaitingChecksOfOneClient = 16;

// A client's failures are kept apart for at most this many subjects (user names, endpoints): what
// it sends in the name of more shares the same entries, so that whatever it sends costs the
// process a bounded amount of memory.
inline constexpr size_t kSubjectsOfOneClient = 16;

enum class Cost {
  kCheap,   // A comparison or a lookup.
  kCostly,  // A hash that is slow on purpose, such as bcrypt or PBKDF2.
};

struct SecretCheckOptions {
  FailurePacingOptions pacing;
  // Costly checks run at once in all: one for each processor, unless stated.
  size_t costly_seats = 0;
};

// Any number of threads may use it.
class SecretChecks {
 public:
  explicit SecretChecks(SecretCheckOptions options = {}, Clock& clock = Clock::System());

  // Waits for the turn that the failures of `client` at `subject` have earned it; a client that
  // has not failed goes on at once. Fails with kErrPacedTooLong, at once, when that turn lies
  // beyond the longest wait, and with the context's error when it ends first.
  Status AwaitTurn(const Context& context, std::string_view client, std::string_view subject = {});

  // Counts a failed check of `client` at `subject`.
  void Failed(std::string_view client, std::string_view subject = {});

  // A seat for a costly check of `client`, one at a time for each client. Fails with kErrLineFull,
  // at once, while kWaitingChecksOfOneClient of that client wait already, and with the context's
  // error when it ends first.
  Result<FairSeats::Permit> CostlyTurn(const Context& context, std::string_view client);

  // The whole guard around `check`, which tells whether the secret that `client` presents for
  // `subject` is right: the client's turn, a seat when the check is costly, the check, and its
  // failure counted. An error, without a check, when no turn or seat came (see above).
  Result<bool> Check(const Context& context, std::string_view client, std::string_view subject,
                     Cost cost, const std::function<bool()>& check);

 private:
  FailurePacer failures_;
  FairSeats costly_;
};

// The checks of this process, shared by all its routes, so that a client's failures at one count
// at all of them.
SecretChecks& ProcessSecretChecks();

}  // namespace velmor::guard
