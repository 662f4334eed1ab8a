/*
 * Evaluates a path as an ordinary expression and shapes the result for the caller. Every getter
 * goes through GetValue(); the plain ones then convert whatever came out, while those for arrays,
 * objects and raw values first let GetOfKind() refuse a result of another kind.
 */
#include "value/expression/json_path.h"

namespace velmor::expression {

Result<JsonPath> JsonPath::Compile(std::string_view path) {
  // Built on first use and shared by all paths. Without groups, `date` is the only function a path
  // can call.
  static const Language kLanguage;
  return JsonPath(TRY(kLanguage.Compile(path)));
}

Result<Value> JsonPath::GetValue(const Value& data) const {
  // A fresh context sets no deadline, and no host is passed.
  return expression_.Eval(Context(), data);
}

Result<bool> JsonPath::GetBool(const Value& data) const { return val::Bool(TRY(GetValue(data))); }

Result<int64_t> JsonPath::GetInt(const Value& data) const {
  return val::Int64(TRY(GetValue(data)));
}

Result<double> JsonPath::GetFloat64(const Value& data) const {
  return val::Float(TRY(GetValue(data)));
}

Result<std::string> JsonPath::GetString(const Value& data) const {
  return val::String(TRY(GetValue(data)));
}

Result<List> JsonPath::GetArray(const Value& data) const {
  return TRY(GetOfKind(data, &Value::IsList, "array")).Elements();
}

Result<Object> JsonPath::GetObject(const Value& data) const {
  return TRY(GetOfKind(data, &Value::IsObject, "object")).Members();
}

Result<bool> JsonPath::GetRawBool(const Value& data) const {
  return val::Bool(TRY(GetOfKind(data, &Value::IsBool, "bool")));
}

Result<int64_t> JsonPath::GetRawInt(const Value& data) const {
  // The kind is checked before the conversion, so the text "1" fails here, but 2.5 is a number and
  // comes out as 2.
  return val::Int64(TRY(GetOfKind(data, &Value::IsNumber, "number")));
}

Result<double> JsonPath::GetRawFloat64(const Value& data) const {
  return val::Float(TRY(GetOfKind(data, &Value::IsNumber, "number")));
}

Result<std::string> JsonPath::GetRawString(const Value& data) const {
  return val::String(TRY(GetOfKind(data, &Value::IsText, "string")));
}

// The predicate decides, and `kind` serves the message only; the two must be chosen to match.
Result<Value> JsonPath::GetOfKind(const Value& data, bool (Value::*is_of_kind)() const,
                                  std::string_view kind) const {
  Value value = TRY(GetValue(data));
  if (!(value.*is_of_kind)()) return Errorf("value is not {}", kind);
  return value;
}

}  // namespace velmor::expression
