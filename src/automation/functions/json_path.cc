// Queries and updates of JSON data, by JSON path and by jq.

#include "value/expression/json_path.h"

#include "automation/functions/jq/pool.h"
#include "automation/functions/library.h"

namespace velmor::functions {
namespace {

using expression::Call;
using expression::Rest;

// Compiles the path anew on each call. Data given as JSON text is queried as the value it holds:
// `$.a` on the text `{"a": 3}` gives 3.0.
Result<Value> QueryPath(const std::string& path, const Value& data) {
  return TRY(expression::JsonPath::Compile(path)).GetValue(val::Json(data));
}

}  // namespace

expression::FunctionGroup JsonPathFunctions() {
  // The functions below share this pool and keep it alive through their captured copies of the
  // pointer.
  const auto pool = std::make_shared<jq::Pool>();

  const auto first = [pool](const Call& call, const Value& data, const std::string& query,
                            Rest variables) {
    return pool->First(call.context, query, data, variables);
  };
  const auto all = [pool](const Call& call, const Value& data, const std::string& query,
                          Rest variables) -> Result<Value> {
    // No results at all become null, not an empty list.
    List results = TRY(pool->All(call.context, query, data, variables));
    return results.empty() ? Value() : Value(std::move(results));
  };
  const auto set = [first](const Call& call, const Value& data, const std::string& path,
                           const Value& value) {
    // The path becomes program text, but the value travels as the variable $a: `.b.c` runs as
    // `.b.c = $a`.
    return first(call, data, path + " = $a", {&value, 1});
  };
  const auto remove = [first](const Call& call, const Value& data, const std::string& path) {
    return first(call, data, "del(" + path + ")", {});
  };

  return {
      {"JSONPath", QueryPath}, {"JQ", first}, {"JQAll", all}, {"JQSet", set}, {"JQDel", remove},
  };
}

}  // namespace velmor::functions
