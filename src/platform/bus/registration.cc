/*
 * Carries declarations from client to broker as message headers and tests requests against them.
 * RegistrationHeaders sorts the declarations into a list of subscriptions and a list of handlers.
 * ParseRegistrations reads both back with the expressions already compiled, so Accepts has only to
 * compare and search. Both directions share ListKey and the keys below, so a change to these must
 * suit both.
 */
#include "platform/bus/registration.h"

#include <algorithm>

#include "platform/bus/wire.h"

namespace velmor::bus {
namespace {

// Both keys are "V" without a clash, for the values lie one level deeper: {"V": {"V": {...}, "R":
// {...}}}.
constexpr char kConditionsKey[] = "V";
constexpr char kValuesKey[] = "V";
constexpr char kExpressionsKey[] = "R";

const char* ListKey(Interest interest) {
  return interest == Interest::kSubscription ? key::kSubscriptions : key::kHandlers;
}

Value EncodeItem(const Declaration& declaration) {
  const Conditions& conditions = declaration.conditions;
  Value encoded;
  if (!conditions.values.empty()) encoded.Set(kValuesKey, conditions.values);
  if (!conditions.expressions.empty()) {
    encoded.Set(kExpressionsKey,
                Object(conditions.expressions.begin(), conditions.expressions.end()));
  }

  Value item = Object{{key::kTopic, declaration.topic}, {key::kId, declaration.id}};
  // Without conditions `encoded` is still null, and the item carries no conditions key.
  if (!encoded.IsNull()) item.Set(kConditionsKey, std::move(encoded));
  return item;
}

Result<Registration> ParseItem(Interest interest, const Value& item) {
  const std::string topic = TRY(TopicOf(item));
  Registration registration{.interest = interest};
  registration.id = TRY(IdOf(item));
  registration.topic = TRY(TopicPattern::Parse(topic));
  // The conditions of a subscription are not even read, so a malformed expression there is no
  // error.
  if (interest == Interest::kSubscription) return registration;

  const Value& conditions = item[kConditionsKey];
  registration.values = conditions[kValuesKey].Members();
  for (const auto& [name, expression] : conditions[kExpressionsKey].Members()) {
    if (!expression.IsText()) return Error("failed to regexp.Compile: not a text");
    registration.expressions.emplace(
        name, TRY(Pattern::Compile(*expression.IfText()), "failed to regexp.Compile"));
  }
  return registration;
}

// Needs a number, which Meets has checked. A 32-bit float is widened exactly, so 0.1F does not
// equal the double 0.1.
double AsDouble(const Value& number) {
  if (const int64_t* whole = number.IfInt()) return static_cast<double>(*whole);
  if (const uint64_t* whole = number.IfUint()) return static_cast<double>(*whole);
  return number.IfFloat32() ? *number.IfFloat32() : *number.IfDouble();
}

// An unsigned number is taken bit for bit; a float out of range is no integer.
std::optional<int64_t> AsInteger(const Value& number) {
  if (const int64_t* whole = number.IfInt()) return *whole;
  if (const uint64_t* whole = number.IfUint()) return static_cast<int64_t>(*whole);
  const double real = AsDouble(number);
  // The upper bound is exclusive because 2^63 itself does not fit, and casting it would be
  // undefined. NaN fails the comparison and gives nothing too.
  if (real >= -0x1p63 && real < 0x1p63) return static_cast<int64_t>(real);
  return std::nullopt;
}

bool Meets(const Value& declared, const Value& actual) {
  if (declared.IsText()) return declared == actual;
  if (!declared.IsNumber() || !actual.IsNumber()) return false;
  // The declared side chooses the comparison: a declared 3 accepts 3.9, cut to 3, while a declared
  // 3.0 refuses it. A declared integer always converts, so an actual value without an integer form
  // equals nothing.
  return declared.IsInteger() ? AsInteger(declared) == AsInteger(actual)
                              : AsDouble(declared) == AsDouble(actual);
}

}  // namespace

Value RegistrationHeaders(const std::vector<Declaration>& declarations) {
  Value headers = CommandHeaders(Command::kRegister);
  for (const Declaration& declaration : declarations) {
    Value& items = headers.MutableObject()[ListKey(declaration.interest)];
    items.MutableList().push_back(EncodeItem(declaration));
  }
  return headers;
}

bool Registration::Accepts(const Value& request_values) const {
  const auto is_equal = [&](const auto& condition) {
    return Meets(condition.second, request_values[condition.first]);
  };
  const auto is_found = [&](const auto& condition) {
    const std::string* text = request_values[condition.first].IfText();
    return text != nullptr && condition.second.Matches(*text);
  };
  // With no conditions both checks pass, so such a handler takes every request.
  return std::ranges::all_of(values, is_equal) && std::ranges::all_of(expressions, is_found);
}

Result<std::vector<Registration>> ParseRegistrations(const Value& headers) {
  std::vector<Registration> registrations;
  for (const Interest interest : {Interest::kSubscription, Interest::kHandler}) {
    for (const Value& item : headers[ListKey(interest)].Elements()) {
      registrations.push_back(TRY(ParseItem(interest, item)));
    }
  }
  return registrations;
}

}  // namespace velmor::bus
