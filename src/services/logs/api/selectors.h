// The enumerations that clients choose by name. Each is read from a name in any letter case, from
// names joined by "," (which are ORed), or from any integer, even one that names no member.

#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "services/logs/files/order.h"

namespace velmor::logs {

enum class LogFormat : int32_t { kLegacy = 0, kRfc5424 = 1 };
enum class LegacyLogResponseFormat : int32_t { kText = 0, kJson = 1 };

// A blank text is kDesc, kLegacy and kText. The errors are worded for the client.
Result<Order> ParseOrder(std::string_view text);
Result<LogFormat> ParseLogFormat(std::string_view text);
Result<LegacyLogResponseFormat> ParseResponseFormat(std::string_view text);

}  // namespace velmor::logs
