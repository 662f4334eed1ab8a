// Taking the measurements that a data kind names out of a decoded sensor record.

#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::devices {

// `measurements` is an object with lower-case keys, in which null is "not measured". `names` are
// separated by commas and match in any case. One name gives its bare value, if there is one;
// several give a table of those that have a value, under the names as they are written.
std::optional<Value> SelectFields(const Value& measurements, std::string_view names);

// The same for what a decoder gave; a failure has no measurements.
template <typename Record>
std::optional<Value> SelectFields(const Result<Record>& record, std::string_view names) {
  if (!record) return std::nullopt;

  const Result<Value> measurements = ToValue(*record);
  return measurements ? SelectFields(*measurements, names) : std::nullopt;
}

}  // namespace velmor::devices
