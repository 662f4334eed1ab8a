/*
 * Reduces values to the kinds that a driver has to bind, and holds the checks on statement text
 * and idle sockets that drivers share.
 */
#include "net/sql/connection.h"

#include <poll.h>

#include <cmath>
#include <utility>

#include "base/text.h"
#include "value/convert.h"

namespace velmor::sql {
namespace {

// The first double too big for an int64_t, where a cast would be undefined. Infinity fails this
// bound and NaN the test for wholeness, so both stay doubles.
constexpr double kIntegerBound = 0x1p63;

Value Number(double number) {
  const bool whole = std::trunc(number) == number && std::abs(number) < kIntegerBound;
  return whole ? Value(static_cast<int64_t>(number)) : Value(number);
}

}  // namespace

Result<Value> Scalar(const Value& value) {
  switch (value.GetKind()) {
    case Value::Kind::kUint:
      // 2^63 and up go as text, not wrapped to a negative number.
      if (!std::in_range<int64_t>(*value.IfUint())) return val::String(value);
      return static_cast<int64_t>(*value.IfUint());
    case Value::Kind::kFloat32:
    case Value::Kind::kDouble:
      return Number(val::Float(value));
    case Value::Kind::kDuration:
      return value.IfDuration()->count();
    case Value::Kind::kDecimal:
      return val::String(value);
    case Value::Kind::kList:
    case Value::Kind::kObject:
      return TRY(val::CheckedString(value), "sql: argument");
    default:
      return value;
  }
}

Status CheckText(std::string_view text) {
  return Contains(text, '\0') ? Error("sql: unusable statement text") : Status();
}

bool IsQuiet(int socket) {
  pollfd watched{.fd = socket, .events = POLLIN};
  // poll(2) skips a negative descriptor and returns 0, which would pass for quiet. Data, a hang-up
  // or a failed call gives another result.
  return socket >= 0 && poll(&watched, 1, 0) == 0;
}

}  // namespace velmor::sql
