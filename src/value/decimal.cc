/*
 * Does arithmetic, parsing and formatting on MPFR numbers. Each operation fills a new Number and
 * then hands it over as a pointer to const, so copies of a Decimal can share one without seeing it
 * change. NaN is kept out at every entry: the constructor turns it into zero, Parse() does not
 * accept it, and Combine() and Sqrt() fail instead of giving it.
 */
#include "value/decimal.h"

// mpfr.h declares its functions on intmax_t only when <cstdint> came first, as it did above.
#define MPFR_USE_INTMAX_T
#include <mpfr.h>

#include <algorithm>
#include <cmath>

#include "base/numbers.h"

namespace velmor {
namespace {

constexpr int kDoublePrecision = 53;
constexpr int kTextPrecision = 64;
constexpr int kLowestPlainExponent = -4;
constexpr int kHighestPlainExponent = 5;

// Digits with at most one point; without a point both searches give npos and so agree. "5." and
// ".5" pass, while "", "+" and "." do not.
bool IsMantissa(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  return text.find_first_not_of("0123456789.") == std::string_view::npos &&
         text.find('.') == text.rfind('.') && !text.empty() && text != ".";
}

}  // namespace

// Owns the memory behind an mpfr_t. Copying is forbidden because both copies would clear the same
// memory. A new number is NaN until it is set, so it must be given a value before a Decimal holds
// it.
struct Decimal::Number {
  explicit Number(mpfr_prec_t precision) { mpfr_init2(value, precision); }
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;
  ~Number() { mpfr_clear(value); }

  mpfr_t value;
};

Decimal::Decimal() : Decimal(0.0) {}

Decimal::Decimal(double number) {
  auto made = std::make_shared<Number>(kDoublePrecision);
  mpfr_set_d(made->value, std::isnan(number) ? 0.0 : number, MPFR_RNDN);
  number_ = std::move(made);
}

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  auto made = std::make_shared<Number>(kTextPrecision);

  const std::string_view word = text.substr(text.starts_with('+') || text.starts_with('-') ? 1 : 0);
  // Infinity has to be recognized before the mantissa check, which refuses letters.
  if (word == "Inf" || word == "inf") {
    mpfr_set_inf(made->value, text.starts_with('-') ? -1 : 1);
    return Decimal(std::move(made));
  }

  const size_t mark = text.find_first_of("eEpP");
  const std::string_view mantissa = text.substr(0, mark);
  if (!IsMantissa(mantissa)) return std::nullopt;

  int64_t exponent = 0;
  if (mark != std::string_view::npos) {
    const auto written = ParseInt(text.substr(mark + 1));
    if (!written) return std::nullopt;
    exponent = *written;
  }

  // A text with both marks has failed above, because what follows the first one is not an integer.
  // A decimal exponent is left to mpfr_set_str, but a binary one is applied separately: "1.5p3" is
  // read as 1.5 and then multiplied by 2^3, giving 12.
  const bool binary = text.find_first_of("pP") != std::string_view::npos;
  mpfr_set_str(made->value, std::string(binary ? mantissa : text).c_str(), 10, MPFR_RNDN);
  if (binary) mpfr_mul_2si(made->value, made->value, exponent, MPFR_RNDN);
  return Decimal(std::move(made));
}

// Shared by the four operations below, which differ only in the MPFR function and the name used in
// the error. Infinity minus infinity fails here, but 1 divided by 0 is infinite and passes.
template <typename Operation>
Result<Decimal> Decimal::Combine(const Decimal& other, Operation operation,
                                 std::string_view name) const {
  auto made = std::make_shared<Number>(std::max(Precision(), other.Precision()));
  operation(made->value, number_->value, other.number_->value, MPFR_RNDN);
  if (mpfr_nan_p(made->value)) {
    return Errorf("the {} of {} and {} is not a number", name, ShortestText(),
                  other.ShortestText());
  }
  return Decimal(std::move(made));
}

Result<Decimal> Decimal::Add(const Decimal& other) const { return Combine(other, mpfr_add, "sum"); }

Result<Decimal> Decimal::Subtract(const Decimal& other) const {
  return Combine(other, mpfr_sub, "difference");
}

Result<Decimal> Decimal::Multiply(const Decimal& other) const {
  return Combine(other, mpfr_mul, "product");
}

Result<Decimal> Decimal::Divide(const Decimal& other) const {
  return Combine(other, mpfr_div, "quotient");
}

Result<Decimal> Decimal::Sqrt() const {
  // Negative zero has sign 0 here and passes.
  if (mpfr_sgn(number_->value) < 0) return Error("square root of negative operand");

  auto made = std::make_shared<Number>(Precision());
  mpfr_sqrt(made->value, number_->value, MPFR_RNDN);
  return Decimal(std::move(made));
}

// Needs no error, as negative numbers have a cube root too: -8 gives -2.
Decimal Decimal::CubeRoot() const {
  auto made = std::make_shared<Number>(Precision());
  mpfr_cbrt(made->value, number_->value, MPFR_RNDN);
  return Decimal(std::move(made));
}

Decimal Decimal::Abs() const {
  auto made = std::make_shared<Number>(Precision());
  mpfr_abs(made->value, number_->value, MPFR_RNDN);
  return Decimal(std::move(made));
}

int Decimal::Precision() const { return static_cast<int>(mpfr_get_prec(number_->value)); }

bool Decimal::IsZero() const { return mpfr_zero_p(number_->value); }

double Decimal::ToDouble() const { return mpfr_get_d(number_->value, MPFR_RNDN); }

int64_t Decimal::ToInt64() const { return mpfr_get_sj(number_->value, MPFR_RNDZ); }

std::string Decimal::Format(char form, int precision) const {
  if (mpfr_inf_p(number_->value)) return mpfr_signbit(number_->value) ? "-Inf" : "+Inf";

  const std::string format = std::string("%.*R") + form;
  // The first call only measures and the second writes. The extra byte in the second is for the
  // terminating zero, which std::string has room for after its content.
  const int length = mpfr_snprintf(nullptr, 0, format.c_str(), precision, number_->value);
  std::string text(std::max(length, 0), '\0');
  mpfr_snprintf(text.data(), text.size() + 1, format.c_str(), precision, number_->value);
  return text;
}

std::string Decimal::ShortestText() const {
  // Zero and infinity leave here; the text of an infinity has no exponent for the code below to
  // find.
  if (!mpfr_regular_p(number_->value)) return Format('g', 1);

  Number read_back(Precision());
  // Adds digits until the text reads back as the same number at the same precision, which must
  // happen at some length. For 1200 that is 1.2e+03, with one fraction digit and exponent 3, so
  // max(1 - 3, 0) = 0 decimals give "1200". For 0.1 it is 1e-01, and 0 + 1 = 1 decimal gives
  // "0.1". 1000000 has exponent 6 and stays "1e+06".
  for (int fraction_digits = 0;; ++fraction_digits) {
    std::string text = Format('e', fraction_digits);
    mpfr_set_str(read_back.value, text.c_str(), 10, MPFR_RNDN);
    if (!mpfr_equal_p(read_back.value, number_->value)) continue;

    const int exponent = std::stoi(text.substr(text.find('e') + 1));
    if (exponent < kLowestPlainExponent || exponent > kHighestPlainExponent) return text;
    return Format('f', std::max(fraction_digits - exponent, 0));
  }
}

std::weak_ordering Decimal::operator<=>(const Decimal& other) const {
  // Compares the exact values without rounding to a common precision, so 0.1 at 53 bits and 0.1 at
  // 64 bits differ.
  return mpfr_cmp(number_->value, other.number_->value) <=> 0;
}

}  // namespace velmor
