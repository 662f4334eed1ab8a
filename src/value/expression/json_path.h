// A JSON path as users write it in trigger conditions: an expression without the program's function
// groups, in which `$` is the data.

#pragma once

#include <string>
#include <string_view>

#include "value/expression/expression.h"

namespace velmor::expression {

// Immutable and cheap to copy; any number of threads may use it at once.
class JsonPath {
 public:
  static Result<JsonPath> Compile(std::string_view path);

  // The one value of a path of keys, which fails when it is missing; else the list of matches.
  Result<Value> GetValue(const Value& data) const;

  // The result through the conversions of value/convert.h.
  Result<bool> GetBool(const Value& data) const;
  Result<int64_t> GetInt(const Value& data) const;
  Result<double> GetFloat64(const Value& data) const;
  Result<std::string> GetString(const Value& data) const;

  // The result, which must be of that kind: "value is not array" and so on. Either number getter
  // takes integers and floats.
  Result<List> GetArray(const Value& data) const;
  Result<Object> GetObject(const Value& data) const;
  Result<bool> GetRawBool(const Value& data) const;
  Result<int64_t> GetRawInt(const Value& data) const;
  Result<double> GetRawFloat64(const Value& data) const;
  Result<std::string> GetRawString(const Value& data) const;

 private:
  explicit JsonPath(Expression expression) : expression_(std::move(expression)) {}

  Result<Value> GetOfKind(const Value& data, bool (Value::*is_of_kind)() const,
                          std::string_view kind) const;

  Expression expression_;
};

}  // namespace velmor::expression
