/*
 * Cuts a message where a character begins, hides the secrets in what remains and adds the full
 * length.
 */
#include "platform/log/entry_bound.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/log/secrets.h"

namespace velmor::log {

std::string BoundEntry(std::string_view message, size_t size, size_t limit) {
  constexpr unsigned char kContinuationMask = 0xC0;
  constexpr unsigned char kContinuation = 0x80;
  size_t kept = std::min(limit, message.size());
  // In "abéé" a limit of 3 falls inside the first é and moves back to 2, while a limit of 4
  // stands.
  while (kept > 0 && kept < message.size() &&
         (static_cast<unsigned char>(message[kept]) & kContinuationMask) == kContinuation) {
    --kept;
  }
  const std::string_view shown = message.substr(0, kept);
  const std::optional<std::string> hidden = HideSecrets(shown);
  return fmt::format("{} [... {} bytes in all]", hidden ? std::string_view(*hidden) : shown, size);
}

}  // namespace velmor::log
