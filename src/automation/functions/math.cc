// Logic, arithmetic on doubles and decimals, random numbers and unit conversions.

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/numbers.h"
#include "base/random.h"

namespace velmor::functions {
namespace {

using expression::Rest;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Log10 multiplies a natural logarithm by this, since log10(x) = ln(x) * log10(e).
constexpr double kLog10OfE = 0.4342944819032518;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// The size of a degree only. The zero points differ too, so CtoF adds 32 after multiplying and
// FtoC subtracts it before dividing: 100 * 1.8 + 32 = 212, and (212 - 32) / 1.8 = 100.
constexpr double kFahrenheitPerKelvin = 1.8;
constexpr double kFreezingFahrenheit = 32;
// Each factor from here on serves both directions, one through Times and the other through
// DividedBy, so a pair of conversions cannot drift apart.
constexpr double kGramsPerPound = 453.59237;
constexpr double kGramsPerOunce = 28.349523125;
constexpr double kMetresPerInch = 0.0254;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kMetresPerMile = 1609.344;

// These pick the overload for doubles.
auto Unary(double (*function)(double)) { return function; }
auto Binary(double (*function)(double, double)) { return function; }

// The factor is captured by value, so the returned function outlives this call.
auto Times(double factor) {
  return [factor](double x) { return x * factor; };
}

// Divides instead of multiplying by a reciprocal, which would be rounded once more: 0.0254 /
// 0.0254 is exactly 1.
auto DividedBy(double divisor) {
  return [divisor](double x) { return x / divisor; };
}

// The value that follows the first true condition.
Value Ifs(Rest pairs) {
  // Conditions stand at even places, each with its value behind it: for (false, 1, true, 2) the
  // test at 2 succeeds and gives the 2 at place 3. A true condition at the very end has no value
  // and gives 0.
  for (size_t i = 0; i < pairs.size(); i += 2) {
    if (val::Bool(pairs[i])) return i + 1 < pairs.size() ? pairs[i + 1] : Value(0);
  }
  // Reached when no condition holds, and also for no arguments.
  return false;
}

// The C library's cube root can miss by one unit in the last place, even for 27; the decimal one
// is rounded correctly at the precision of a double.
double CubeRoot(double x) {
  // std::cbrt keeps infinities, NaN and the sign of a zero, so only finite numbers other than zero
  // take the way through Decimal.
  if (!std::isfinite(x) || x == 0) return std::cbrt(x);
  return Decimal(x).CubeRoot().ToDouble();
}

// A decimal stays a decimal and so is not rounded to a double; any other value is read as a
// double.
Value Abs(const Value& x) {
  if (const Decimal* decimal = x.IfDecimal()) return decimal->Abs();
  return std::fabs(val::Float(x));
}

// The two branches treat failure differently: an error of the decimal root is passed on, while the
// root of a negative double is NaN.
Result<Value> Sqrt(const Value& x) {
  if (const Decimal* decimal = x.IfDecimal()) return Value(TRY(decimal->Sqrt()));
  return Value(std::sqrt(val::Float(x)));
}

// A positive sign asks for +infinity, a negative one for -infinity, and 0 for either. NaN equals
// neither, so it gives false.
bool IsInf(double x, int64_t sign) {
  return (sign >= 0 && x == kInfinity) || (sign <= 0 && x == -kInfinity);
}

// Infinity beats NaN, NaN beats every other number, and +0 beats -0.
double Larger(double a, double b) {
  // Must come before the NaN test, so that Larger(NaN, infinity) is infinity.
  if (a == kInfinity || b == kInfinity) return kInfinity;
  if (std::isnan(a) || std::isnan(b)) return kNotANumber;
  // +0 and -0 compare equal, so the sign bit decides: for a = -0 and b = +0 this gives b. For
  // other equal numbers the choice makes no difference.
  if (a == b) return std::signbit(a) ? b : a;
  // No NaN arrives here; with one, the result of std::max would depend on the order of its
  // arguments.
  return std::max(a, b);
}

// The first number is a parameter of its own, so there is always a value to start from.
double Max(double largest, Rest others) {
  for (const Value& other : others) largest = Larger(largest, val::Float(other));
  return largest;
}

// Uses min(a, b) = -max(-a, -b), which mirrors the rules of Larger: -infinity beats NaN, and -0
// beats +0. For 3 and -5 it takes -Larger(-3, 5) = -5.
double Min(double smallest, Rest others) {
  for (const Value& other : others) smallest = -Larger(-smallest, -val::Float(other));
  return smallest;
}

// The system's cryptographic source, as the standard distributions want it.
struct SystemRandom {
  // NOLINTBEGIN(readability-identifier-naming)
  using result_type = uint64_t;
  // The distributions read min() and max() to learn the range of the source, here all 64 bits.
  static constexpr uint64_t min() { return 0; }
  static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }
  // NOLINTEND(readability-identifier-naming)

  uint64_t operator()() const { return RandomNumber(); }
};

// Gives 0 to bound - 1, so a bound of 6 gives 0 to 5. The distribution spreads these evenly, where
// a plain remainder would favour the small ones.
Result<int64_t> RandomBelow(int64_t bound) {
  // A bound of 0 would ask the distribution for the range 0 to -1, which it does not allow.
  if (bound <= 0) return Errorf("invalid argument: {}", bound);
  SystemRandom source;
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(source);
}

// With a bound, a whole number below it, given as a double; without one, a fraction between 0 and
// 1.
Result<double> Random(OptionalInteger bound) {
  if (bound) return static_cast<double>(TRY(RandomBelow(*bound)));
  SystemRandom source;
  return std::uniform_real_distribution<double>(0, 1)(source);
}

// The double nearest to the power, which pow() does not promise.
double PowerOfTen(int64_t exponent) {
  // Reads the text "1e2" as 100, for example; a power that ParseFloat refuses counts as infinity.
  return ParseFloat(fmt::format("1e{}", exponent)).value_or(kInfinity);
}

// Applies `to_whole` at an optional number of digits after the point.
auto AtDigits(double (*to_whole)(double)) {
  return [to_whole](double x, OptionalInteger digits) {
    if (!digits) return to_whole(x);

    // Doubles end near 1e308 and 5e-324, so further digits add nothing.
    constexpr int64_t kBeyondDoubles = 400;
    // The clamp also keeps the negation below from overflowing for the smallest int64_t. Negative
    // digits work to the left of the point: Round(1234, -2) takes 12.34 to 12, then multiplies by
    // 100 for 1200.
    const int64_t exponent = std::clamp(*digits, -kBeyondDoubles, kBeyondDoubles);
    // Dividing would differ in the last bit, and stored conditions compare with these results.
    return to_whole(x * PowerOfTen(exponent)) * PowerOfTen(-exponent);
  };
}

// Turns a member operation into a function of two arguments whose first is the object, so Sub of 5
// and 3 calls Subtract on 5. An error in the operation's Result goes to the caller.
auto OnDecimals(Result<Decimal> (Decimal::*operation)(const Decimal&) const) {
  return [operation](const Decimal& x, const Decimal& y) { return (x.*operation)(y); };
}

}  // namespace

// CryptoRandom is RandomBelow itself, so it needs a bound and gives an integer, while Random may
// go without one and gives a double. Both draw from SystemRandom.
expression::FunctionGroup MathFunctions() {
  return {
      {"IFS", Ifs},
      {"NOT", [](bool condition) { return !condition; }},

      {"Abs", Abs},
      {"Acos", Unary(std::acos)},
      {"Acosh", Unary(std::acosh)},
      {"Asin", Unary(std::asin)},
      {"Asinh", Unary(std::asinh)},
      {"Atan", Unary(std::atan)},
      {"Atan2", Binary(std::atan2)},
      {"Atanh", Unary(std::atanh)},
      {"Cbrt", CubeRoot},
      {"Ceil", Unary(std::ceil)},
      {"Copysign", Binary(std::copysign)},
      {"Cos", Unary(std::cos)},
      {"Cosh", Unary(std::cosh)},
      {"Erf", Unary(std::erf)},
      {"Erfc", Unary(std::erfc)},
      {"Exp", Unary(std::exp)},
      {"Exp2", Unary(std::exp2)},
      {"Expm1", Unary(std::expm1)},
      {"Floor", Unary(std::floor)},
      {"Hypot", Binary(std::hypot)},
      {"Log", Unary(std::log)},
      {"Log10", [](double x) { return std::log(x) * kLog10OfE; }},
      {"Log1p", Unary(std::log1p)},
      {"Log2", Unary(std::log2)},
      {"Max", Max},
      {"Min", Min},
      {"Pow", Binary(std::pow)},
      {"Round", AtDigits(std::round)},
      {"Sin", Unary(std::sin)},
      {"Sinh", Unary(std::sinh)},
      {"Sqrt", Sqrt},
      {"Tan", Unary(std::tan)},
      {"Tanh", Unary(std::tanh)},
      {"Trunc", AtDigits(std::trunc)},

      {"PI", [] { return std::numbers::pi; }},
      {"NaN", [] { return kNotANumber; }},
      {"Inf", [](int64_t sign) { return sign < 0 ? -kInfinity : kInfinity; }},
      {"IsInf", IsInf},
      {"IsNaN", [](double x) { return std::isnan(x); }},
      {"Signbit", [](double x) { return std::signbit(x); }},

      {"Random", Random},
      {"CryptoRandom", RandomBelow},

      {"Add", OnDecimals(&Decimal::Add)},
      {"Sub", OnDecimals(&Decimal::Subtract)},
      {"Mul", OnDecimals(&Decimal::Multiply)},
      {"Div", OnDecimals(&Decimal::Divide)},

      {"Degrees", Times(kDegreesPerRadian)},
      {"Radians", Times(kRadiansPerDegree)},
      {"FtoC", [](double x) { return (x - kFreezingFahrenheit) / kFahrenheitPerKelvin; }},
      {"CtoF", [](double x) { return x * kFahrenheitPerKelvin + kFreezingFahrenheit; }},
      {"GtoLBM", DividedBy(kGramsPerPound)},
      {"LBMtoG", Times(kGramsPerPound)},
      {"GtoOZM", DividedBy(kGramsPerOunce)},
      {"OZMtoG", Times(kGramsPerOunce)},
      {"MtoIN", DividedBy(kMetresPerInch)},
      {"INtoM", Times(kMetresPerInch)},
      {"MtoFT", DividedBy(kMetresPerFoot)},
      {"FTtoM", Times(kMetresPerFoot)},
      {"MtoMI", DividedBy(kMetresPerMile)},
      {"MItoM", Times(kMetresPerMile)},
  };
}

}  // namespace velmor::functions
