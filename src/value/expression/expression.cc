/*
 * Joins the parser and the term tree to the interface that callers use. Compile() parses text
 * against the function table of the Language and wraps the resulting term in an Expression, whose
 * copies share it. Eval() runs that term with the context, host and parameter of one call, and
 * EvalBool() passes the result on to ToTruth().
 */
#include "value/expression/expression.h"

#include "base/time_layout.h"
#include "value/expression/operators.h"
#include "value/expression/parser.h"

namespace velmor::expression {
namespace {

Result<Time> ReadDate(Rest arguments) {
  // Tried in this order, and the first layout that fits wins. A text without a zone is read in the
  // local one: in Asia/Tokyo, "1970-01-01 09:01" is Unix second 60.
  static constexpr std::string_view kLayouts[] = {
      "Mon Jan _2 15:04:05 2006",
      "Mon Jan _2 15:04:05 MST 2006",
      "Mon Jan 02 15:04:05 -0700 2006",
      "3:04PM",
      kLayoutRfc3339Nano,
      kLayoutDate,
      "2006-01-02 15:04",
      kLayoutDateTime,
      "2006-01-02 15:04:05-07:00",
      "2006-01-02T15Z0700",
      "2006-01-02T15:04Z0700",
      "2006-01-02T15:04:05.999999999Z0700",
  };

  if (arguments.size() != 1 || !arguments[0].IsText()) {
    return Error("date() expects exactly one string argument");
  }
  const std::string& text = *arguments[0].IfText();
  for (const std::string_view layout : kLayouts) {
    if (Result<Time> time = ParseTime(layout, text, Zone::Local())) return time;
  }
  return Errorf("date() could not parse {}", text);
}

}  // namespace

Result<Value> Expression::Eval(const Context& context, const Value& parameter, Host* host) const {
  // The term receives addresses only, so all three must live until the call returns.
  return term_->Evaluate({.context = &context, .host = host, .parameter = &parameter});
}

Result<bool> Expression::EvalBool(const Context& context, const Value& parameter,
                                  Host* host) const {
  return ToTruth(TRY(Eval(context, parameter, host)));
}

Language::Language(const std::vector<FunctionGroup>& groups) {
  for (const FunctionGroup& group : groups) {
    for (const Function& function : group) {
      functions_[function.Name()] = std::make_shared<const Function>(function);
    }
  }
  // Stored after the groups, so it replaces a function named "date" from any of them.
  functions_["date"] = std::make_shared<const Function>("date", ReadDate);
}

Result<Expression> Language::Compile(std::string_view text) const {
  return Expression(std::make_shared<const Term>(TRY(Parse(text, *this))));
}

// Shared ownership lets the caller keep the function after the Language is gone.
std::shared_ptr<const Function> Language::FindFunction(std::string_view name) const {
  const auto found = functions_.find(name);
  return found != functions_.end() ? found->second : nullptr;
}

std::vector<std::string> Language::FunctionNames() const {
  std::vector<std::string> names;
  for (const auto& [name, function] : functions_) names.push_back(name);
  return names;
}

Result<bool> ToTruth(const Value& value) {
  if (const std::optional<bool> truth = AsTruth(value)) return *truth;
  return Errorf("expected bool but got {} ({})", value, value.TypeName());
}

}  // namespace velmor::expression
