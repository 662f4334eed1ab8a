// Values as the debug output of actions shows them: a line for each leaf, with its type.

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/properties.h"

namespace velmor::action {

std::vector<std::string> PrintLines(const Value& value);

// A heading and the indented entries of a set, or nothing when it has none. Entries that are named
// in `secrets` show no value.
std::vector<std::string> PrintSet(std::string_view heading, const Properties& set,
                                  std::span<const std::string_view> secrets = {});

}  // namespace velmor::action
