/*
 * Checks the conversions mostly by tables: a row holds a value with the results expected of it,
 * and a loop runs the functions over the rows. Many rows sit at an edge, where a parser stops
 * accepting a text or a number no longer fits. Other tests cover what the tables cannot show, such
 * as errors, memory use and whether a view points into its value.
 */
#include "value/convert.h"

#include <cmath>

#include "base/environment_testing.h"
#include "base/memory_account.h"
#include "support/expect.h"

namespace velmor::val {
namespace {

TEST(ConvertTest, ConvertsOrFallsBack) {
  // A text out of range fails, while a number out of range is held at the limit: the text
  // 9223372036854775808, which is 2^63, gives the integer 0, but the number 1e21 gives INT64_MAX.
  // The text 1e400 gives 0 as well, though inf is accepted. The time lies 0.12 seconds after the
  // epoch, so its whole seconds are 0 and it counts as false.
  const struct {
    Value value;
    bool flag;
    int64_t integer;
    double real;
    std::string_view text;
  } cases[] = {
      {nullptr, false, 0, 0, ""},
      {true, true, 1, 1, "true"},
      {"True", true, 0, 0, "True"},
      {"yes", false, 0, 0, "yes"},
      {"+12", false, 12, 12, "+12"},
      {" 12", false, 0, 0, " 12"},
      {"12.5", false, 0, 12.5, "12.5"},
      {"1_000", false, 0, 0, "1_000"},
      {"1e400", false, 0, 0, "1e400"},
      {"inf", false, 0, HUGE_VAL, "inf"},
      {"9223372036854775808", false, 0, 0x1p63, "9223372036854775808"},
      {Blob{"\uFEFF1"}, false, 1, 1, "1"},
      {-2.7, true, -2, -2.7, "-2.7"},
      {0.1F, true, 0, 0.1F, "0.1"},
      {1e21, true, INT64_MAX, 1e21, "1000000000000000000000"},
      {UINT64_MAX, true, -1, 0x1p64, "-1"},
      {velmor::Decimal(12345678901), true, 12345678901, 12345678901, "1.23456789e+10"},
      {Time::FromUnix(0, 120'000'000), false, 0, 0, "1970-01-01T00:00:00.12Z"},
      {Duration(5s), false, 0, 0, ""},
      {Object{{"a", "<b>"}}, false, 0, 0, R"({"a":"<b>"})"},
      {List{NAN}, false, 0, 0, ""},
  };
  for (const auto& [value, flag, integer, real, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(value));
    EXPECT_EQ(Bool(value), flag);
    EXPECT_EQ(Int64(value), integer);
    EXPECT_EQ(Float(value), real);
    EXPECT_EQ(String(value), text);
  }
}

TEST(ConvertTest, DecodesBytesFromTheNamedEncoding) {
  EXPECT_EQ(StringWithEncoding(Blob{"\x82\xA0"}, "shift_jis"), "あ");
  EXPECT_EQ(StringWithEncoding(Blob{"a"}, "klingon"), "");
  // A lone FF byte is not valid UTF-8, so it survives only because Binary() does not decode.
  EXPECT_EQ(Binary(Blob{"\xFF"}), "\xFF");
}

TEST(ConvertTest, CheckedConversionsFailWhereTheLenientOnesGiveNothing) {
  const Value unwritable[] = {List{NAN}, Object{{"t", NAN}}, Object{{"a", List{NAN, 1}}}};
  for (const Value& value : unwritable) {
    SCOPED_TRACE(testing::PrintToString(value));
    EXPECT_EQ(String(value), "");
    const Result<std::string> text = CheckedString(value);
    ASSERT_FALSE(text.has_value());
    // The words before the first colon are added by CheckedString(); the rest comes from the JSON
    // encoder.
    EXPECT_EQ(text.error().Text(), "cannot be written as text: json: unsupported value: NaN");
    EXPECT_FALSE(CheckedBinary(value).has_value());
  }

  EXPECT_EQ(CheckedString(Object{{"a", "<b>"}}).value(), R"({"a":"<b>"})");
  EXPECT_EQ(CheckedString(Value()).value(), "");
  // A bare NaN is neither list nor object, so JSON is not involved and nothing fails.
  EXPECT_EQ(CheckedString(NAN).value(), String(NAN));
  EXPECT_EQ(CheckedString(Blob{"\xE3\x81\x82"}).value(), "あ");
  EXPECT_EQ(CheckedBinary(Blob{"\xFF"}).value(), "\xFF");
}

// A text was copied once into its scalar form and once more into the text that held it.
TEST(ConvertTest, ALongTextOrBytesCostsOneCopy) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string long_text(8 * kMiB, 'x');
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  for (const Value& value : {Value(long_text), Value(Blob{long_text})}) {
    // Each value gets a new account, so one peak cannot hide the other. The values exist before
    // the scope opens, and each result dies with its statement. One copy of 8 MiB thus stays below
    // the 9 MiB allowed, while two alive at once would need 16.
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      const MemoryAccount::Scope charged(account);
      EXPECT_EQ(String(value).size(), long_text.size());
      EXPECT_EQ(NaturalText(value).size(), long_text.size());
    }
    EXPECT_LT(account->Peak(), 9 * kMiB) << value.TypeName();
  }
}

TEST(ConvertTest, AViewOfTheTextIsWhatTheValueHoldsOfIt) {
  EXPECT_EQ(StringView("abc"), "abc");
  EXPECT_EQ(StringView(Blob{"\uFEFFabc"}), "abc");
  EXPECT_EQ(StringView(Blob{"a\xFF"}), std::nullopt);  // Decoded, it is another text.
  EXPECT_EQ(StringView(1), std::nullopt);
  const Value held = Blob{"abc"};
  // Equal addresses prove that nothing was copied.
  EXPECT_EQ(StringView(held)->data(), held.IfBytes()->data());
}

TEST(ConvertTest, OnlyATextGivesADecimalOfMorePrecision) {
  EXPECT_EQ(Decimal("0.1").Precision(), 64);
  EXPECT_EQ(Decimal(Blob{"0.1"}).Precision(), 53);
  EXPECT_TRUE(Decimal("abc").IsZero());
}

TEST(ConvertTest, ReadsDatesInTheGivenZone) {
  // Date() reads in the local zone, so the results below hold only while that zone is fixed. JST
  // is known there and gives +09:00; CET is not and ends up with offset zero.
  const ScopedLocalZone zone("Asia/Tokyo");
  const struct {
    Value value;
    std::string_view expected;
  } cases[] = {
      {"2024-01-02T03:04:05,5-01:00", "2024-01-02T03:04:05.5-01:00"},
      {"2024-01-02T03:04:05.25 JST", "2024-01-02T03:04:05.25+09:00"},
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05+09:00"},
      {"20240102T030405 CET", "2024-01-02T03:04:05Z"},
      {Blob{"20240102T030405.5"}, "2024-01-02T03:04:05.5+09:00"},
      {86400.9, "1970-01-02T00:00:00Z"},
      {"yesterday", "0001-01-01T00:00:00Z"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(String(Date(value)), expected);
}

TEST(ConvertTest, JsonDecodesTextsAndWrapsScalars) {
  EXPECT_EQ(Json("12"), Value(12.0));
  // The text is valid JSON and gives null itself, whereas the null value two lines below gives an
  // empty list.
  EXPECT_EQ(Json("null"), Value());
  EXPECT_EQ(Json("abc"), Value(List()));
  EXPECT_EQ(Json(nullptr), Value(List()));
  EXPECT_EQ(Json(true), Value(List{true}));
}

TEST(ConvertTest, ComparesAsTheEarlierKind) {
  // The text 1.5 is no integer, so against 1 it counts as 0. The decimal 0.1 was rounded slightly
  // up at 53 bits and is therefore greater than the text 0.1 read at 64 bits. 09:00:05 at +09:00
  // is five seconds after the epoch, hence equal.
  const struct {
    Value left, right;
    int order;
  } cases[] = {
      {"10", 9, 1},
      {"10", "9", -1},
      {"1.5", 1, -1},
      {1, 1.5, -1},
      {true, "false", 1},
      {velmor::Decimal(0.1), "0.1", 1},
      {Time::FromUnix(5), Blob{"1970-01-01T09:00:05+09:00"}, 0},
      {Blob{"\xFF"}, Blob{"a"}, 1},
      {1, 2U, 0},
      {nullptr, "a", 0},
  };
  for (const auto& [left, right, order] : cases) {
    EXPECT_EQ(Compare(left, right), order) << NaturalText(left);
    EXPECT_EQ(Compare(right, left), -order) << NaturalText(left);
  }
  // These cannot be rows of the table, since its loop expects the opposite sign once the sides are
  // swapped.
  EXPECT_EQ(Compare(NAN, 1), -1);
  EXPECT_EQ(Compare(1, NAN), -1);
}

}  // namespace
}  // namespace velmor::val
