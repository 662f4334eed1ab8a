// Decimal arithmetic without rounding errors and without a limit on digits, for results that are
// defined by their decimal places.

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmor {

// Immutable and cheap to copy.
class ExactDecimal {
 public:
  explicit ExactDecimal(int64_t integer);

  // Digits with an optional sign and an optional point: "12", "-0.5", ".5", "5.".
  static std::optional<ExactDecimal> Parse(std::string_view text);

  // The shortest decimal that reads back as `number`; nothing when that is not finite.
  static std::optional<ExactDecimal> FromDouble(double number);

  ExactDecimal operator+(const ExactDecimal& other) const;
  ExactDecimal operator-(const ExactDecimal& other) const;
  ExactDecimal operator*(int64_t factor) const;

  // The quotient to `places` decimal places, halves away from zero. `divisor` is positive.
  ExactDecimal DivideRounded(int64_t divisor, unsigned places) const;

  // The nearest double; infinite beyond their range.
  double ToDouble() const;

 private:
  struct Number;

  explicit ExactDecimal(Number number);

  std::shared_ptr<const Number> number_;
};

}  // namespace velmor
