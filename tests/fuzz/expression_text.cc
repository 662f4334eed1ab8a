// What the expression language makes of any text: it compiles or says why, and what compiles
// evaluates or fails, against a few variables of every kind.

#include <cstdint>

#include "automation/functions/library.h"
#include "value/expression/expression.h"

namespace velmor::expression {
namespace {

// The functions that neither touch the host nor depend on it.
const Language& FuzzedLanguage() {
  static const Language kLanguage({
      functions::ConvFunctions(),
      functions::JsonPathFunctions(),
      functions::MathFunctions(),
      functions::PathFunctions(),
      functions::PositionFunctions(),
      functions::RegexpFunctions(),
      functions::StringsFunctions(),
  });
  return kLanguage;
}

const Value& Variables() {
  static const Value kVariables(Object{
      {"cv", Object{{"Payload", Object{{"Celsius", 21.5}, {"Raw", "0x1F"}}}, {"Count", 3}}},
      {"n", -7},
      {"u", UINT64_MAX},
      {"f", 2.5},
      {"t", "text with ünïcode"},
      {"b", true},
      {"z", nullptr},
      {"l", List{1, "two", 3.0, List{4}, Object{{"k", "v"}}}},
  });
  return kVariables;
}

}  // namespace
}  // namespace velmor::expression

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace expression = velmor::expression;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velmor::Result<expression::Expression> compiled =
      expression::FuzzedLanguage().Compile(text);
  if (!compiled) return 0;
  const velmor::Context context;
  if (const auto value = compiled->Eval(context, expression::Variables())) {
    expression::ToTruth(*value).Ignore();
  }
  return 0;
}
