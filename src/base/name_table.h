// Constant tables that give the codes of a protocol their names.

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmor {

template <typename Code>
struct Named {
  Code code;
  std::string_view name;
};

template <typename Code, size_t kSize>
std::optional<std::string_view> FindName(const Named<Code> (&table)[kSize], Code code) {
  for (const Named<Code>& row : table) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

}  // namespace velmor
