#include "platform/coordinator/one_time_token.h"

#include "base/crypto/digest.h"
#include "base/environment.h"
#include "base/numbers.h"

namespace velmor::coordinator {
namespace {

constexpr int kDefaultTolerance = 5;

int ToleranceInMinutes() {
  const int minutes = ParseInt<int>(GetEnvironment("ACCESS_TOKEN_TOLERANCE")).value_or(0);
  return minutes > 0 ? minutes : kDefaultTolerance;
}

}  // namespace

std::string GenerateOneTimeToken(std::string_view subject, const Time& now) {
  const CivilTime utc = now.Utc().Civil();
  return crypto::HexDigest(crypto::Hash::kSha256,
                           fmt::format("{}{:02}{:02}{:02}{:02}{:02}", subject, utc.year % 100,
                                       utc.month, utc.day, utc.hour, utc.minute));
}

bool VerifyOneTimeToken(std::string_view subject, std::string_view token, const Time& now) {
  const auto matches = [&](const Time& time) {
    return crypto::EqualSecrets(GenerateOneTimeToken(subject, time), token);
  };

  const std::chrono::minutes tolerance(ToleranceInMinutes());
  for (std::chrono::minutes distance = 0min; distance <= tolerance; ++distance) {
    if (matches(now - distance) || matches(now + distance)) return true;
  }
  return false;
}

bool TokenChecks::Check(const Context& context, std::string_view client,
                        const std::function<bool()>& check) {
  return checks_.Check(context, client, {}, guard::Cost::kCheap, check).value_or(false);
}

TokenChecks& ProcessTokenChecks() {
  static auto& checks = *new TokenChecks(guard::ProcessSecretChecks());
  return checks;
}

}  // namespace velmor::coordinator
