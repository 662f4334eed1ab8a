// Comparators decide whether a reading meets a condition. A condition names the kind, and holds the
// kind's parameters under that name:
//
//   {"Comparator": "int", "int": {"Type": "Between", "Value": 10, "AddValue": 20}}

#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/readings/row.h"
#include "value/value.h"

namespace velmor::triggers {

// What a comparator is asked about.
struct Subject {
  const Context& context;
  const Value& trigger_properties;
  const readings::Reading& reading;
};

// Keeps no state. A reading of another data type than the kind's is an error.
using Comparator = std::function<Result<bool>(const Subject& subject)>;

// Makes a comparator from the member of `holder` that is named like the kind.
Result<Comparator> NewComparator(std::string_view kind, const Value& holder);

// The reading as expressions and actions see it under "tv".
Object ReadingValues(const readings::Reading& reading);

}  // namespace velmor::triggers
