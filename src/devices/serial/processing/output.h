// The last step of a reading: giving a value of any protocol the type that its description asks
// for.

#pragma once

#include <cstdint>
#include <optional>

#include "value/value.h"

namespace velmor::serial {

// The numbers are those of the descriptions' "Output".
enum class OutputType : int64_t { kByte, kByteArray, kString, kInteger, kFloat, kBoolean, kJson };

// Converts numbers, flags, texts and bytes among one another; a byte comes out as an integer from 0
// to 255. kJson takes lists and tables, which no other type does. Gives nothing for a value that
// has no form of that type, and for a type that is not listed.
std::optional<Value> ConvertOutput(OutputType type, const Value& value);

}  // namespace velmor::serial
