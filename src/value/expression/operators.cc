/*
 * Each binary operator is a row of a constant table that lists the typed forms it supports.
 * BindRightOperand() joins a row to its right term, giving an operation that receives the left
 * value at evaluation. Apply() then converts both operands until one of the row's forms fits.
 * Pattern operators go through BindPattern() instead, and prefix operators through ApplyPrefix().
 * Constant patterns and constant prefix operands are handled at once, so their errors appear while
 * parsing.
 */
#include "value/expression/operators.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/numbers.h"
#include "base/pattern.h"

namespace velmor::expression {
namespace {

using val::TruncateToInt64;

constexpr uint64_t kIntegerBits = 64;

template <typename Rule>
Value OnNumbers(double left, double right) {
  return Rule()(left, right);
}

// Fractions are cut off first, so `6.9 & 3.2` is 6 & 3 = 2. The result returns to a double, which
// holds every integer exactly only up to 2^53.
template <typename Rule>
Value OnIntegerParts(double left, double right) {
  return static_cast<double>(Rule()(TruncateToInt64(left), TruncateToInt64(right)));
}

template <typename Rule>
bool OnTruths(bool left, bool right) {
  return Rule()(left, right);
}

template <typename Rule>
Value OnTexts(const std::string& left, const std::string& right) {
  return Rule()(left, right);
}

template <typename Rule>
Result<Value> OnAnything(const Value& left, const Value& right) {
  return Value(Rule()(left, right));
}

// A negative count acts as a very large one.
struct ShiftLeft {
  int64_t operator()(uint64_t number, uint64_t count) const {
    return count < kIntegerBits ? static_cast<int64_t>(number << count) : 0;
  }
};

// The number stays signed, so -8 >> 1 is -4. A count above 63, or a negative one, acts as 63 and
// leaves -1 or 0.
struct ShiftRight {
  int64_t operator()(int64_t number, uint64_t count) const {
    return number >> std::min(count, kIntegerBits - 1);
  }
};

// The result takes the sign of `left`: -7 % 3 is -1. A zero divisor gives NaN, not an error.
Value Remainder(double left, double right) { return std::fmod(left, right); }

Value Power(double base, double exponent) { return std::pow(base, exponent); }

Result<Value> IsMember(const Value& wanted, const Value& list) {
  if (!list.IsList()) return Errorf("expected an array after in but got {}", list.TypeName());
  return Value(std::ranges::find(list.Elements(), wanted) != list.Elements().end());
}

Result<Value> TakeRight(const Value&, const Value& right) { return right; }

bool IsFilled(const Value& value) { return !IsNullOrZero(value); }

// Looks at real booleans alone, without AsTruth(). In `1 || x` the left operand settles nothing,
// so `x` is evaluated and needs a truth value too.
template <bool Wanted>
bool IsExactly(const Value& value) {
  return value.IsBool() && *value.IfBool() == Wanted;
}

// With no text form, two texts compare as numbers when both parse: "1.0" == "1" is true. Null has
// no number but counts as false, so null == 0 is true by way of the truths.
template <typename Rule>
constexpr BinaryOperator Equality(std::string_view symbol) {
  return {.symbol = symbol,
          .strength = 40,
          .on_numbers = OnNumbers<Rule>,
          .on_truths = OnTruths<Rule>,
          .on_anything = OnAnything<Rule>};
}

// Two texts are not read as numbers: "10" < "9" is true and "1" + "2" is "12", while 10 < "9" is
// false and 1 + "2" is 3.
template <typename Rule>
constexpr BinaryOperator OnNumbersOrTexts(std::string_view symbol, int strength) {
  return {.symbol = symbol,
          .strength = strength,
          .on_numbers = OnNumbers<Rule>,
          .on_texts = OnTexts<Rule>};
}

// Equal strengths group from the left, `**` included: 2 ** 3 ** 2 is 64. Bound operations keep a
// reference to their row, so the table must outlive them.
constexpr BinaryOperator kBinaryOperators[] = {
    {.symbol = "??", .strength = 0, .on_anything = TakeRight, .settles = IsFilled},
    {.symbol = "||",
     .strength = 20,
     .on_truths = OnTruths<std::logical_or<>>,
     .settles = IsExactly<true>},
    {.symbol = "&&",
     .strength = 21,
     .on_truths = OnTruths<std::logical_and<>>,
     .settles = IsExactly<false>},
    Equality<std::equal_to<>>("=="),
    Equality<std::not_equal_to<>>("!="),
    OnNumbersOrTexts<std::less<>>("<", 40),
    OnNumbersOrTexts<std::less_equal<>>("<=", 40),
    OnNumbersOrTexts<std::greater<>>(">", 40),
    OnNumbersOrTexts<std::greater_equal<>>(">=", 40),
    {.symbol = "=~", .strength = 40, .on_match = true},
    {.symbol = "!~", .strength = 40, .on_match = false},
    {.symbol = "in", .strength = 40, .on_anything = IsMember},
    {.symbol = "&", .strength = 60, .on_numbers = OnIntegerParts<std::bit_and<>>},
    {.symbol = "|", .strength = 60, .on_numbers = OnIntegerParts<std::bit_or<>>},
    {.symbol = "^", .strength = 60, .on_numbers = OnIntegerParts<std::bit_xor<>>},
    {.symbol = "<<", .strength = 90, .on_numbers = OnIntegerParts<ShiftLeft>},
    {.symbol = ">>", .strength = 90, .on_numbers = OnIntegerParts<ShiftRight>},
    OnNumbersOrTexts<std::plus<>>("+", 120),
    {.symbol = "-", .strength = 120, .on_numbers = OnNumbers<std::minus<>>},
    {.symbol = "*", .strength = 150, .on_numbers = OnNumbers<std::multiplies<>>},
    {.symbol = "/", .strength = 150, .on_numbers = OnNumbers<std::divides<>>},
    {.symbol = "%", .strength = 150, .on_numbers = Remainder},
    {.symbol = "**", .strength = 200, .on_numbers = Power},
};

// Two texts stay texts; otherwise numbers come before truths, and those before text forms.
Result<Value> Apply(const BinaryOperator& binary, const Value& left, const Value& right) {
  if (binary.on_texts != nullptr && left.IsText() && right.IsText()) {
    return binary.on_texts(*left.IfText(), *right.IfText());
  }
  if (binary.on_numbers != nullptr) {
    const std::optional<double> first = AsNumber(left);
    const std::optional<double> second = first ? AsNumber(right) : std::nullopt;
    if (second) return binary.on_numbers(*first, *second);
  }
  if (binary.on_truths != nullptr) {
    const std::optional<bool> first = AsTruth(left);
    const std::optional<bool> second = first ? AsTruth(right) : std::nullopt;
    if (second) return Value(binary.on_truths(*first, *second));
  }
  // Null is kept out, so null + "a" ends in the error below rather than in a joined text.
  if (binary.on_texts != nullptr && !left.IsNull() && !right.IsNull()) {
    return binary.on_texts(NaturalText(left), NaturalText(right));
  }
  if (binary.on_anything != nullptr) return binary.on_anything(left, right);

  return Errorf("invalid operation ({}) {} ({})", left.TypeName(), binary.symbol, right.TypeName());
}

Result<Pattern> EvaluatePattern(const Term& term, const Scope& scope) {
  return Pattern::Compile(NaturalText(TRY(term.Evaluate(scope))));
}

Result<Operation> BindPattern(bool on_match, Term right) {
  std::optional<Pattern> compiled;
  // Must precede the move of `right` below. A pattern that is not constant is compiled anew at
  // each evaluation.
  if (right.constant) compiled = TRY(EvaluatePattern(right, {}));

  return Operation([on_match, compiled, right = std::move(right)](
                       const Value& left, const Scope& scope) -> Result<Value> {
    const Pattern pattern = compiled ? *compiled : TRY(EvaluatePattern(right, scope));
    const std::string text = NaturalText(left);
    TRY(pattern.CheckSearchable(text));
    // For `!~`, on_match is false, so a text without a match gives false == false, which is true.
    return Value(pattern.Matches(text) == on_match);
  });
}

// A symbol other than "!" and "-" is taken as "~", which works on the integer part: ~5.7 is -6. An
// operand that does not convert, as in !"abc", falls through to the error.
Result<Value> ApplyPrefix(char symbol, const Value& operand) {
  if (symbol == '!') {
    if (const std::optional<bool> truth = AsTruth(operand)) return Value(!*truth);
  } else if (const std::optional<double> number = AsNumber(operand)) {
    return Value(symbol == '-' ? -*number : static_cast<double>(~TruncateToInt64(*number)));
  }
  return Errorf("invalid operation {} ({})", symbol, operand.TypeName());
}

}  // namespace

std::optional<double> AsNumber(const Value& value) {
  if (value.IsNumber()) return val::Float(value);
  if (const std::string* text = value.IfText()) return ToOptional(ParseFloat(*text));
  if (const Duration* duration = value.IfDuration()) return static_cast<double>(duration->count());
  return std::nullopt;
}

// Texts are tried as the four spellings first, then as numbers: "0.0" is false, "2" is true and
// "True" has no truth value.
std::optional<bool> AsTruth(const Value& value) {
  if (const bool* flag = value.IfBool()) return *flag;
  if (value.IsNull()) return false;
  if (const std::string* text = value.IfText()) {
    if (*text == "true" || *text == "TRUE") return true;
    if (*text == "false" || *text == "FALSE") return false;
  }
  if (const std::optional<double> number = AsNumber(value)) return *number != 0;
  return std::nullopt;
}

// Texts return early, so "0" is not zero here although AsTruth() calls it false. A value without a
// truth, such as a list, is not zero either, because value_or(true) answers for it.
bool IsNullOrZero(const Value& value) {
  if (const std::string* text = value.IfText()) return text->empty();
  if (const Decimal* number = value.IfDecimal()) return number->IsZero();
  if (const Time* time = value.IfTime()) return time->IsZero();
  return !AsTruth(value).value_or(true);
}

const BinaryOperator* FindBinaryOperator(std::string_view symbol) {
  const auto* found = std::ranges::find(kBinaryOperators, symbol, &BinaryOperator::symbol);
  return found != std::end(kBinaryOperators) ? found : nullptr;
}

Result<Operation> BindRightOperand(const BinaryOperator& binary, Term right) {
  if (binary.on_match) return BindPattern(*binary.on_match, std::move(right));

  return Operation(
      [&binary, right = std::move(right)](const Value& left, const Scope& scope) -> Result<Value> {
        // Must come before the right term is evaluated: `false && x` then cannot fail through `x`.
        if (binary.settles != nullptr && binary.settles(left)) return left;
        return Apply(binary, left, TRY(right.Evaluate(scope)));
      });
}

Result<Term> Prefix(char symbol, Term operand) {
  if (operand.constant) return Constant(TRY(ApplyPrefix(symbol, *operand.constant)));

  return Term{
      .compute = [symbol, operand = std::move(operand)](const Scope& scope) -> Result<Value> {
        return ApplyPrefix(symbol, TRY(operand.Evaluate(scope)));
      }};
}

}  // namespace velmor::expression
