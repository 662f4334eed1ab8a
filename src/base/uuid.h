// Universally unique identifiers (RFC 9562).

#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

struct Uuid {
  // Version 4: all but the version and variant bits are random.
  static Uuid Random();

  // Version 7: the milliseconds of `time`, then random bits, so that later ones sort later.
  static Uuid TimeOrdered(
      std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

  // Reads the hyphenated form, alone, in braces or behind "urn:uuid:", or 32 bare digits; in
  // either letter case.
  static Result<Uuid> Parse(std::string_view text);

  // Lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
  std::string ToString(std::string_view separator = "-") const;

  auto operator<=>(const Uuid&) const = default;

  std::array<uint8_t, 16> bytes{};
};

// A new random identifier of 32 lower-case hexadecimal digits.
std::string NewId();

}  // namespace velmor
