/*
 * Checks rounding, exact sums and refused texts, comparing doubles for equality since the results
 * should be the nearest ones.
 */
#include "base/exact_decimal.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(ExactDecimalTest, DividesWithHalvesAwayFromZero) {
  // 1 / 8 is 0.125, an exact half at two places. The long 0.4999 would become 0.5 as a double and
  // round to 1.
  const struct {
    std::string_view text;
    int64_t divisor;
    unsigned places;
    double expected;
  } cases[] = {
      {"1", 8, 2, 0.13},          {"-1", 8, 2, -0.13},
      {"016.45", 60, 5, 0.27417}, {".5", 1, 0, 1},
      {"+7.", 2, 3, 3.5},         {"0.49999999999999999999999999999999999999999", 1, 0, 0},
  };
  for (const auto& row : cases) {
    const ExactDecimal number = ExactDecimal::Parse(row.text).value();
    EXPECT_EQ(number.DivideRounded(row.divisor, row.places).ToDouble(), row.expected) << row.text;
  }
}

TEST(ExactDecimalTest, CalculatesWithoutBinaryError) {
  const ExactDecimal tenth = ExactDecimal::FromDouble(0.1).value();
  // In binary doubles 0.1 * 3 gives 0.30000000000000004.
  EXPECT_EQ((tenth * 3).ToDouble(), 0.3);
  EXPECT_EQ((tenth + tenth + tenth - ExactDecimal(1)).ToDouble(), -0.7);
}

TEST(ExactDecimalTest, RefusesWhatIsNoDecimal) {
  for (const std::string_view text : {"", ".", "-", "1.2.3", "1e3", " 1", "--1", "NaN"}) {
    EXPECT_FALSE(ExactDecimal::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace velmor
