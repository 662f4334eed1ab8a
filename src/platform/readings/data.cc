#include "platform/readings/data.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::readings {
namespace {

// In the order of DataType.
constexpr std::array<std::string_view, 5> kNames{"int", "double", "string", "json", "binary"};

}  // namespace

std::string_view DataTypeName(DataType type) {
  const auto index = static_cast<size_t>(type);
  return index < kNames.size() ? kNames[index] : "";
}

Result<DataType> ExactDataType(std::string_view name) {
  const auto* found = std::ranges::find(kNames, name);
  if (found == kNames.end()) return Error("invalid type");
  return static_cast<DataType>(found - kNames.begin());
}

Result<DataType> DataTypeFromString(std::string_view name) {
  if (const Result<DataType> type = ExactDataType(AsciiLower(name))) return type;
  return Errorf("invalid DataType: {}", Quote(name));
}

Result<DataType> DataTypeOf(const Value& data) {
  if (data.IfInt() != nullptr) return DataType::kInt;
  if (data.IsFloat()) return DataType::kDouble;
  if (data.IsText()) return DataType::kString;
  if (data.IsObject() || (data.IsList() && !data.IsTextList())) return DataType::kJson;
  if (data.IsBytes()) return DataType::kBinary;
  return Error("invalid data");
}

Result<std::string> ConvertData(DataType type, const Value& data) {
  switch (type) {
    case DataType::kInt:
      if (const int64_t* number = data.IfInt()) return std::to_string(*number);
      return Error("data should be int, int8, int16, int32 or int64 if dataType is int");
    case DataType::kDouble:
      if (const double* number = data.IfDouble()) return FormatFloatPlain(*number);
      if (const float* number = data.IfFloat32()) return FormatFloatPlain(double{*number});
      return Error("data should be float32 or float64 if dataType is double");
    case DataType::kString:
      if (const std::string* text = data.IfTextOrBytes()) return *text;
      return Error("data should be string or []byte if dataType is string");
    case DataType::kJson:
      if (const std::string* text = data.IfTextOrBytes()) return *text;
      return json::Encode(data);
    case DataType::kBinary:
      if (const std::string* bytes = data.IfBytes()) return EncodeBase64(*bytes);
      return Error("data should be []byte if dataType is binary");
  }
  return Error("dataType should be int, double, string, json or binary");
}

Result<Value> DataFromString(std::string_view text, DataType type) {
  switch (type) {
    case DataType::kInt:
      return Value(TRY(ParseInt(text), "invalid int data"));
    case DataType::kDouble:
      return Value(TRY(ParseFloat(text), "invalid double data"));
    case DataType::kString:
      return Value(text);
    case DataType::kJson:
      return TRY(json::Parse(text), "invalid json data");
    case DataType::kBinary: {
      std::string bytes = TRY(DecodeBase64(text), "invalid binary data");
      return Value(Blob{std::move(bytes)});
    }
  }
  return Error("invalid type");
}

Result<std::string> DataToString(const Value& data, DataType type) {
  return type == DataType::kJson ? json::Encode(data) : ConvertData(type, data);
}

Result<Value> DataFromStringForJson(std::string_view text, DataType type) {
  Value data = TRY(DataFromString(text, type));
  if (const double* number = data.IfDouble(); number != nullptr && !std::isfinite(*number)) {
    return Value(FormatFloatPlain(*number));
  }
  return data;
}

Result<std::string> StoredForm(std::string_view text, DataType type) {
  if (type != DataType::kJson) return DataToString(TRY(DataFromString(text, type)), type);
  return json::Encode(TRY(json::Parse(text, {.integers = true}), "invalid json data"));
}

}  // namespace velmor::readings

namespace velmor {

Status Codec<readings::DataType>::Read(const Input& input, readings::DataType& target) {
  if (input.IsNull()) return {};

  std::string name;
  TRY(ReadAny(input, name));
  target = TRY(readings::DataTypeFromString(name));
  return {};
}

void Codec<readings::DataType>::Write(Output& output, const readings::DataType& source) {
  const std::string_view name = readings::DataTypeName(source);
  name.empty() ? output.Fail(Error("invalid DataType")) : output.WriteText(name);
}

}  // namespace velmor
