/*
 * Runs val::Sprintf() over tables of formats, arguments and expected texts: well-formed verbs,
 * widths and positions taken from arguments, and mistakes. Check() compares whole results, so
 * blanks and signs count as much as digits. A wrong format is no failure here; it shows in the
 * expected text.
 */
#include "value/sprintf.h"

#include <cmath>

#include "support/expect.h"

namespace velmor {
namespace {

struct Case {
  std::string_view format;
  List arguments;
  std::string_view expected;
};

void Check(std::initializer_list<Case> cases) {
  for (const Case& test : cases) {
    EXPECT_EQ(val::Sprintf(test.format, test.arguments), test.expected) << test.format;
  }
}

TEST(SprintfTest, FormatsEachKind) {
  // Rounding goes by the exact binary value: 2.675 lies just below the half and gives 2.67, while
  // 1250.0 is a true tie and goes to the even 1.2e+03. Widths count characters, so the two-byte
  // "é" gets three blanks under %4s.
  Check({
      {"%d%% %5d|%-5d|%05d|%+d|% d", {1, 42, 42, -42, 7, 7}, "1%    42|42   |-0042|+7| 7"},
      {"%.3d|%06.3d|%.0d|%.0d", {7, 7, 0, 7}, "007|   007||7"},
      {"%b %o %#o %x %#X", {5, 8, 8, -255, 255}, "101 10 010 -ff 0XFF"},
      {"%d %d", {INT64_MIN, UINT64_MAX}, "-9223372036854775808 18446744073709551615"},
      {"%c %q %q %U %#U", {0x3042, 10, 39, 65, 65}, R"(あ '\n' '\'' U+0041 U+0041 'A')"},
      {"%f %.2f %08.2f %+.1e %E",
       {1.5, 2.675, -1.5, 1250.0, 1.0},
       "1.500000 2.67 -0001.50 +1.2e+03 1.000000E+00"},
      {"%v %v %g %G %.3g",
       {1e6, 123456.0, 0.00001, 1e21, 1234.5},
       "1e+06 123456 1e-05 1E+21 1.23e+03"},
      {"%05f|%f|%v", {std::nan(""), HUGE_VAL, -HUGE_VAL}, "  NaN|+Inf|-Inf"},
      {"%.20f %7.2f", {*Decimal::Parse("0.1"), Decimal(-2.5)}, "0.10000000000000000000   -2.50"},
      {"%4s|%-4s|%.2s|%q", {"é", "é", "日本語", "a\"b"}, R"(   é|é   |日本|"a\"b")"},
      {"%+q %+q %#q %#q",
       {"é😀", 0xe9, "a\tb", "a`b"},
       R"("\u00e9\U0001f600" '\u00e9' `a	b` "a`b")"},
      {"%#g %#G %#.3g", {1.0, 1e21, 2.0}, "1.00000 1.00000E+21 2.00"},
      {"%x % X %#x %s", {"az", Blob{"\xAB\x01"}, "a", Blob{"raw"}}, "617a AB 01 0x61 raw"},
      {"%t %v %v %T", {true, false, nullptr, 1.0}, "true false <nil> float64"},
      {"%v %.1f",
       {Object{{"b", List{1, "x"}}, {"a", 2.5}}, List{1.0, 2.0}},
       "map[a:2.5 b:[1 x]] [1.0 2.0]"},
      {"%s %d", {Duration(90s), Duration(5)}, "1m30s 5"},
  });
}

TEST(SprintfTest, TakesWidthsAndPositionsFromArguments) {
  // A negative width pads on the right. Counting goes on from the last position, so the %s after
  // %[1]s takes argument 2, and the third is not reported as extra.
  Check({
      {"%*d|%*d|%.*f", {4, 1, -3, 2, 1.0, 0.25}, "   1|2  |0.2"},
      {"%[2]s %[1]s %s", {"a", "b", "unused"}, "b a b"},
      {"%[3]*.[2]*[1]f", {12.0, 2, 6}, " 12.00"},
  });
}

TEST(SprintfTest, WritesMistakesInPlace) {
  // A bad width still uses up its argument: "wide" is taken, then %d writes 1.
  Check({
      {"%d %s %d %é",
       {1.5, true, nullptr, 1},
       "%!d(float64=1.5) %!s(bool=true) %!d(<nil>) %!é(int64=1)"},
      {"%s %s", {"a"}, "a %!s(MISSING)"},
      {"x", {1, "b"}, "x%!(EXTRA int64=1, string=b)"},
      {"%[3]d %[x]d %", {1}, "%!d(BADINDEX) %!d(BADINDEX) %!(NOVERB)"},
      {"%*d %99999999999d", {"wide", 1, 2}, "%!(BADWIDTH)1 %!(BADWIDTH)2"},
  });
}

}  // namespace
}  // namespace velmor
