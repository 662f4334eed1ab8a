// Optional arguments that several groups of functions read in the same way.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory_account.h"
#include "base/result.h"
#include "base/time.h"

namespace velmor::functions {

using OptionalText = std::optional<std::string>;
using OptionalInteger = std::optional<int64_t>;

// The named zone; the local one when no name, or an unknown one, is given. An empty name is UTC.
inline Zone ZoneOrLocal(const OptionalText& name) {
  return name ? Zone::Load(*name).value_or(Zone::Local()) : Zone::Local();
}

// The longest text that a function may make of its arguments, which may come from outside: a count
// or a replacement must not be able to exhaust the daemon's memory.
inline constexpr size_t kMaxMadeText = size_t{1} << 30;

// Success when a text of `size` bytes, counted before it is made, may be made: within kMaxMadeText,
// and within what the request may still hold, so that one far past its share is never made whole.
inline Status CheckMadeText(uint64_t size, std::string_view function) {
  if (size > kMaxMadeText) {
    return Errorf("too large {} result: {} bytes, over {}", function, size, kMaxMadeText);
  }
  return MemoryAccount::CheckCurrentFits(size);
}

// A greatest number of results; there is none when the argument is absent or negative.
inline size_t Limit(OptionalInteger count) {
  return count.value_or(-1) < 0 ? std::string::npos : static_cast<size_t>(*count);
}

}  // namespace velmor::functions
