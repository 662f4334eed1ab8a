// The five types of a reading's value, and the text in which it travels and is stored.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/codec.h"
#include "value/value.h"

namespace velmor::readings {

enum class DataType {
  kInt,     // A signed integer, in decimal.
  kDouble,  // A float, in plain decimal notation.
  kString,  // A text, as it is.
  kJson,    // Any value, as compact JSON.
  kBinary,  // Bytes, in standard base64.
};

// "int", "double", "string", "json" or "binary"; empty for a number that is no type.
std::string_view DataTypeName(DataType type);

// The type of that name in any letter case, as senders may write it.
Result<DataType> DataTypeFromString(std::string_view name);

// The type of exactly that name, as the trigger manager requires it. Fails with "invalid type".
Result<DataType> ExactDataType(std::string_view name);

// The type that a value has by itself. Unsigned integers, truth values, null and the like have
// none: "invalid data".
Result<DataType> DataTypeOf(const Value& data);

// The text that a sender makes of `data`, which must be of a kind that suits `type`. For kJson, a
// text or bytes are taken to be JSON already.
Result<std::string> ConvertData(DataType type, const Value& data);

// The value in a text, and back. Here a text of the type kJson is a JSON string like any other.
Result<Value> DataFromString(std::string_view text, DataType type);
Result<std::string> DataToString(const Value& data, DataType type);

// As DataFromString(), except that a double that JSON cannot write, NaN or an infinity, stays the
// text "NaN", "+Inf" or "-Inf" in which the trigger manager hands such a reading to actions. For
// readers whose readings go on as JSON, which would fail as a whole for that one value.
Result<Value> DataFromStringForJson(std::string_view text, DataType type);

// The text that a store keeps of data that arrived as `text`: DataToString() of DataFromString(),
// except that JSON keeps every digit of its whole numbers, which the doubles of DataFromString()
// round beyond 2^53. Fails as DataFromString() does.
Result<std::string> StoredForm(std::string_view text, DataType type);

}  // namespace velmor::readings

template <>
struct velmor::Codec<velmor::readings::DataType> {
  static Status Read(const Input& input, readings::DataType& target);
  static void Write(Output& output, const readings::DataType& source);
  static bool IsEmpty(const readings::DataType& /*source*/) { return false; }
};
