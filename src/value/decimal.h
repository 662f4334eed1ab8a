// The "decimal" kind of value: a binary floating-point number that carries its own precision.

#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

// Immutable and cheap to copy. It may be infinite but is always a number. Results take the larger
// precision of their operands and round to nearest, ties to even.
class Decimal {
 public:
  // Zero.
  Decimal();

  // The exact value at 53 bits; zero for what is not a number.
  explicit Decimal(double number);

  // Reads base-10 digits with an optional sign, fraction and exponent ("e" decimal, "p" binary), or
  // "Inf" or "inf", at 64 bits.
  static std::optional<Decimal> Parse(std::string_view text);

  // Each fails where the result would not be a number, as for zero divided by zero.
  Result<Decimal> Add(const Decimal& other) const;
  Result<Decimal> Subtract(const Decimal& other) const;
  Result<Decimal> Multiply(const Decimal& other) const;
  Result<Decimal> Divide(const Decimal& other) const;
  Result<Decimal> Sqrt() const;
  Decimal CubeRoot() const;
  Decimal Abs() const;

  int Precision() const;
  bool IsZero() const;
  double ToDouble() const;

  // Truncated toward zero and held within the range of the result.
  int64_t ToInt64() const;

  // As printf's conversion `form` (one of "eEfFgG") with that precision; "+Inf" and "-Inf".
  std::string Format(char form, int precision) const;

  // The fewest digits that identify the number, with an exponent below 1e-4 and from 1e6.
  std::string ShortestText() const;

  std::weak_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const { return std::is_eq(*this <=> other); }

 private:
  struct Number;

  explicit Decimal(std::shared_ptr<const Number> number) : number_(std::move(number)) {}

  template <typename Operation>
  Result<Decimal> Combine(const Decimal& other, Operation operation, std::string_view name) const;

  std::shared_ptr<const Number> number_;
};

}  // namespace velmor
