#include "base/numbers.h"

#include <cmath>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(NumbersTest, IntegersAreStrictAndFitTheirType) {
  EXPECT_EQ(MUST(ParseInt("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(MUST(ParseInt("+010")), 10);
  EXPECT_EQ(MUST(ParseInt<uint16_t>("fFfF", 16)), 65535);
  EXPECT_TRUE(ParseInt("9223372036854775808").Is(kErrOutOfRange));
  EXPECT_TRUE(ParseInt<int8_t>("-129").Is(kErrOutOfRange));
  EXPECT_TRUE(ParseInt<uint64_t>("18446744073709551616").Is(kErrOutOfRange));
  EXPECT_EQ(ErrorText(ParseInt<uint16_t>("+1")), R"(parsing "+1": invalid syntax)");
  for (const auto* bad : {"", "-", " 1", "1 ", "+-1", "1.0", "0x1", "1_0"}) {
    EXPECT_TRUE(ParseInt(bad).Is(kErrInvalidSyntax)) << bad;
  }
}

TEST(NumbersTest, LenientIntegersTakePrefixesAndZeroFractions) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"0x10", 16}, {"-010", -8}, {"0b11", 3}, {"0o17", 15}, {"3.00", 3}, {"0", 0}, {"1_000", 1000},
      {"3.", {}},   {"3.5", {}},  {"08", {}},  {"0x", {}},   {"_1", {}},  {"", {}}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToOptional(ParseLenientInt(text)), expected) << text;
  }
}

TEST(NumbersTest, CastsNameTheQuotedTextAndTheTargetType) {
  EXPECT_EQ(MUST(CastTextToInt64("5.0")), 5);
  EXPECT_EQ(MUST(CastTextToFloat64("1e-1")), 0.1);
  EXPECT_EQ(ErrorText(CastTextToInt64("5.5")), R"(unable to cast "5.5" of type string to int64)");
  EXPECT_EQ(ErrorText(CastTextToFloat64("a\"b")),
            R"(unable to cast "a\"b" of type string to float64)");
}

TEST(NumbersTest, FloatsOverflowButDoNotUnderflow) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"+1.5e3", 1500}, {".5", 0.5},        {"5.", 5},     {"-0x1p-2", -0.25}, {"-Inf", -HUGE_VAL},
      {"1e-999", 0},    {"5e-324", 5e-324}, {"1e999", {}}, {"0x10", {}},       {"1e", {}},
      {" 1", {}},       {"--1", {}},        {"+nan", {}},  {".", {}},          {"", {}}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToOptional(ParseFloat(text)), expected) << text;
  }
  EXPECT_TRUE(std::isnan(MUST(ParseFloat("NaN"))));
  EXPECT_TRUE(ParseFloat32("1e39").Is(kErrOutOfRange));
}

TEST(NumbersTest, TheThreeFloatFormsTurnToExponentsAtTheirOwnLimits) {
  const struct {
    double value;
    std::string_view plain, json, general;
  } cases[] = {
      {-0.0, "-0", "-0", "-0"},
      {123456.75, "123456.75", "123456.75", "123456.75"},
      {1e6, "1000000", "1000000", "1e+06"},
      {1e23, "100000000000000000000000", "1e+23", "1e+23"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {1e-6, "0.000001", "0.000001", "1e-06"},
      {-1.5e-7, "-0.00000015", "-1.5e-7", "-1.5e-07"},
      {HUGE_VAL, "+Inf", "+Inf", "+Inf"},
  };
  for (const auto& [value, plain, json, general] : cases) {
    EXPECT_EQ(FormatFloatPlain(value), plain);
    EXPECT_EQ(FormatFloatJson(value), json);
    EXPECT_EQ(FormatFloatGeneral(value), general);
  }
  EXPECT_EQ(FormatFloatPlain(0.1F), "0.1");
}

}  // namespace
}  // namespace velmor
