// What the process has to offer: its output, its environment and new identifiers.

#include <cstdio>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/environment.h"
#include "base/uuid.h"

namespace velmor::functions {
namespace {

Value Debug(expression::Rest values) {
  for (const Value& value : values) {
    const std::string line = fmt::format("{}({})\n", value, value.TypeName());
    // An output that nobody reads must not change what the expression gives.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
  }
  return values.empty() ? Value() : values.back();
}

std::string NewUuid(const OptionalText& separator) {
  return Uuid::Random().ToString(separator.value_or(""));
}

}  // namespace

expression::FunctionGroup SystemFunctions() {
  return {
      {"Debug", Debug},
      {"Env", [](const std::string& name) { return GetEnvironment(name); }},
      {"UUID", NewUuid},
  };
}

}  // namespace velmor::functions
