#include "services/logs/api/selectors.h"

#include <algorithm>
#include <initializer_list>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::logs {
namespace {

// `names` are those of the values from 0 on.
template <typename Enum>
Result<Enum> ParseSelector(std::string_view text, std::string_view selector,
                           std::initializer_list<std::string_view> names, Enum if_blank = {}) {
  text = TrimSpace(text);
  if (text.empty()) return if_blank;
  if (const Result<int32_t> number = ParseInt<int32_t>(text)) return static_cast<Enum>(*number);

  int32_t value = 0;
  for (const std::string& part : Split(text, ",")) {
    const auto* found = std::ranges::find_if(
        names, [&part](std::string_view name) { return EqualsIgnoreCase(name, TrimSpace(part)); });
    if (found == names.end()) return Errorf("{} must be one of {}", selector, Join(names, ","));
    value |= static_cast<int32_t>(found - names.begin());
  }
  return static_cast<Enum>(value);
}

}  // namespace

Result<Order> ParseOrder(std::string_view text) {
  const Result<Order> order = ParseSelector(text, "Order", {"Asc", "Desc"}, Order::kDesc);
  if (!order) return Errorf("Invalid parameter (Parameter '{}')", order.error());
  return order;
}

Result<LogFormat> ParseLogFormat(std::string_view text) {
  return ParseSelector<LogFormat>(text, "LogFormat", {"Legacy", "RFC5424"});
}

Result<LegacyLogResponseFormat> ParseResponseFormat(std::string_view text) {
  return ParseSelector<LegacyLogResponseFormat>(text, "format", {"Text", "Json"});
}

}  // namespace velmor::logs
