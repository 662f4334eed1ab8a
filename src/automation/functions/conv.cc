// Conversions between kinds of values. None fails.

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"

namespace velmor::functions {
namespace {

// An absent encoding reads as "utf-8".
std::string ToString(const Value& value, const OptionalText& encoding) {
  return val::StringWithEncoding(value, encoding.value_or("utf-8"));
}

// The zone serves twice: the value is converted with it, and the result is then shown in it.
// Without a name, or with an unknown one, both steps use local time; an empty name gives UTC.
Time ToDate(const Value& value, const OptionalText& zone_name) {
  const Zone zone = ZoneOrLocal(zone_name);
  return val::DateWithLocation(value, zone).In(zone);
}

}  // namespace

expression::FunctionGroup ConvFunctions() {
  return {
      {"ToBool", val::Bool},
      {"ToInt", val::Int64},
      {"ToFloat", val::Float},
      {"ToDecimal", val::Decimal},
      {"ToString", ToString},
      {"ToDate", ToDate},
      {"ToBinary", [](Blob bytes) { return bytes; }},
      {"ToJSON", val::Json},
  };
}

}  // namespace velmor::functions
