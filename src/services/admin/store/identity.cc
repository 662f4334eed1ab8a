#include "services/admin/store/identity.h"

#include <algorithm>

#include "base/text.h"
#include "fmt/format.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

bool SameIdentity(std::string_view a, std::string_view b) { return EqualsIgnoreCase(a, b); }

std::string IdentityCondition(std::string_view column) {
  return fmt::format("lower({}) = lower(?)", QuoteName(column));
}

std::string IdentityInCondition(std::string_view column, size_t count) {
  if (count == 0) return "1 = 0";
  std::string names;
  for (size_t index = 0; index < count; ++index) names += index == 0 ? "lower(?)" : ", lower(?)";
  return fmt::format("lower({}) IN ({})", QuoteName(column), names);
}

bool HoldsIdentity(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names,
                             [&](const std::string& each) { return SameIdentity(each, name); });
}

}  // namespace velmor::admin
