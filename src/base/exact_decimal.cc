#include "base/exact_decimal.h"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <limits>
#include <string>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor {
namespace {

using Integer = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                              boost::multiprecision::et_off>;

Integer PowerOfTen(unsigned exponent) { return pow(Integer(10), exponent); }

}  // namespace

// The number `digits` / 10^`places`.
struct ExactDecimal::Number {
  Integer digits;
  unsigned places = 0;

  Integer DigitsFor(unsigned more_places) const {
    // `more_places` must not be below `places`, or the unsigned difference wraps; operator+ passes
    // the larger of the two counts.
    return digits * PowerOfTen(more_places - places);
  }
};

ExactDecimal::ExactDecimal(Number number) : number_(std::make_shared<Number>(std::move(number))) {}

ExactDecimal::ExactDecimal(int64_t integer) : ExactDecimal(Number{integer}) {}

std::optional<ExactDecimal> ExactDecimal::Parse(std::string_view text) {
  const bool negative = ConsumePrefix(text, "-");
  if (!negative) ConsumePrefix(text, "+");

  const Halves parts = Cut(text, ".");
  const std::string written = Join({parts.before, parts.after}, "");
  // Joining the parts first lets ".5" and "5." pass while "." fails for lack of digits. In "1.2.3"
  // the second point remains and is refused.
  if (!IsAllDigits(written)) return std::nullopt;

  Integer digits;
  for (const char digit : written) digits = digits * 10 + (digit - '0');
  return ExactDecimal(
      Number{negative ? -digits : digits, static_cast<unsigned>(parts.after.size())});
}

std::optional<ExactDecimal> ExactDecimal::FromDouble(double number) {
  return Parse(FormatFloatPlain(number));
}

ExactDecimal ExactDecimal::operator+(const ExactDecimal& other) const {
  const unsigned places = std::max(number_->places, other.number_->places);
  return ExactDecimal(
      Number{number_->DigitsFor(places) + other.number_->DigitsFor(places), places});
}

ExactDecimal ExactDecimal::operator-(const ExactDecimal& other) const { return *this + other * -1; }

ExactDecimal ExactDecimal::operator*(int64_t factor) const {
  return ExactDecimal(Number{number_->digits * factor, number_->places});
}

ExactDecimal ExactDecimal::DivideRounded(int64_t divisor, unsigned places) const {
  // Works on the magnitude and restores the sign at the end, so halves move away from zero on both
  // sides.
  const Integer numerator = abs(number_->digits) * PowerOfTen(places);
  const Integer denominator = PowerOfTen(number_->places) * divisor;
  // Adds one half in whole numbers before the truncating division. For 1 / 8 to 2 places: (2 * 100
  // + 8) / 16 = 13, which is 0.13.
  const Integer rounded = (2 * numerator + denominator) / (2 * denominator);
  return ExactDecimal(Number{rounded * number_->digits.sign(), places});
}

double ExactDecimal::ToDouble() const {
  const Result<double> nearest =
      ParseFloat(fmt::format("{}e-{}", number_->digits.str(), number_->places));
  // A value too large to parse as a double becomes infinity of the same sign.
  return nearest ? *nearest : std::numeric_limits<double>::infinity() * number_->digits.sign();
}

}  // namespace velmor
