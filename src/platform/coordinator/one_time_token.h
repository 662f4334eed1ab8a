// The token with which hubs, their coordinator and the services show that they know a subject, one
// of the secrets of platform/installation/keys.h. It changes with every minute of UTC.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/time.h"
#include "platform/guard/secret_checks.h"

namespace velmor::coordinator {

inline constexpr std::string_view kTokenHeader = "Velmor-OTT";

// 64 lower-case hexadecimal digits.
std::string GenerateOneTimeToken(std::string_view subject, const Time& now = Time::Now());

// Accepts the token of this minute, and those of as many minutes before and after it as
// ACCESS_TOKEN_TOLERANCE says: 5, unless that is a positive number.
bool VerifyOneTimeToken(std::string_view subject, std::string_view token,
                        const Time& now = Time::Now());

// The checks of the tokens that clients present, each client slowed by its own failed checks in
// `checks`, so that a subject cannot be guessed at the pace of the network. Any thread may use it.
class TokenChecks {
 public:
  explicit TokenChecks(guard::SecretChecks& checks) : checks_(checks) {}

  // Runs `check` of a secret that `client` (its address) presents, after the wait that its failed
  // checks have earned it; false from `check` counts against the client. False without a check
  // when the context ends first, or when the client's turn lies too far off.
  bool Check(const Context& context, std::string_view client, const std::function<bool()>& check);

  // Check() of VerifyOneTimeToken(). An empty token is no guess: it is refused at once and counts
  // for nothing.
  bool Verify(const Context& context, std::string_view client, std::string_view subject,
              std::string_view token) {
    if (token.empty()) return false;
    return Check(context, client, [&] { return VerifyOneTimeToken(subject, token); });
  }

 private:
  guard::SecretChecks& checks_;
};

// The checks of this process, on guard::ProcessSecretChecks(), so that a client's failures at one
// route count at all.
TokenChecks& ProcessTokenChecks();

}  // namespace velmor::coordinator
