// The names of log files: SOURCE_YYYYMMDD.log for the first file of a day, and
// SOURCE_YYYYMMDD_N.log for those that follow it.

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/logs/dates/day.h"

namespace velmor::logs {

inline constexpr std::string_view kLogExtension = ".log";

// The place of a file among those of its source.
struct FileSlot {
  Day day;
  uint32_t rollover = 0;

  auto operator<=>(const FileSlot&) const = default;
};

struct FileName {
  // Also takes the extension ".txt", and both in any letter case. The source is the shortest text
  // with which the name fits the form. A day that does not exist and a number of more than 32 bits
  // give nothing.
  static std::optional<FileName> Parse(std::string_view name);

  std::string ToString() const;

  std::string source;
  FileSlot slot;
  std::string extension = std::string(kLogExtension);
};

// The slot of the file `name` if it is a ".log" file of exactly `source`.
std::optional<FileSlot> SlotOfSource(std::string_view source, std::string_view name);

}  // namespace velmor::logs
