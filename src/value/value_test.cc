/*
 * Checks what callers of Value and Decimal rely on: that copies are independent, that equality
 * goes by kind and content, and that the ways of storing a text or ordering members do not show in
 * comparisons. It also pins the printed forms, the counting of nested levels, and the arithmetic
 * and parsing of decimals. The tests share no state and may run in any order.
 */
#include "value/value.h"

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(ValueTest, ACopyIsASnapshot) {
  Value original = Object{{"list", List{1}}};
  const Value copy = original;
  original.MutableObject()["list"].MutableList().emplace_back(2);
  // The argument is a copy taken before Set() changes the object, so "self" holds the state
  // without "self" and no cycle arises.
  original.Set("self", original);

  EXPECT_EQ(copy, Value(Object{{"list", List{1}}}));
  EXPECT_EQ(original["self"], Value(Object{{"list", List{1, 2}}}));
}

// The source lies inside the content that the assignment lets go of, so it must be taken over
// before the old content is released.
TEST(ValueTest, MayBeAssignedFromItsOwnPart) {
  Value value = Object{{"a", List{"x"}}};
  value = value["a"];
  value = std::move(value.MutableList()[0]);
  EXPECT_EQ(value, Value("x"));
}

TEST(ValueTest, CopiesMayBeChangedOnDifferentThreads) {
  Value shared = Object{{"count", 0}};
  std::vector<std::jthread> threads;
  for (int number = 0; number < 4; ++number) {
    // Each copy is made here, before its thread starts; from then on the threads and the last
    // Set() below each detach from the shared content, possibly at the same time. The threads are
    // declared after `shared`, so they are joined before it is destroyed.
    threads.emplace_back([number, own = shared]() mutable {
      own.Set("count", number);
      EXPECT_EQ(own["count"], Value(number));
    });
  }
  shared.Set("count", -1);
}

TEST(ValueTest, TellsHowDeepListsAndObjectsNest) {
  Value deep = 1;
  // Each round adds an object and a list, so three rounds make six levels: not deeper than 6, but
  // deeper than 5.
  for (int level = 0; level < 3; ++level) deep = Object{{"a", List{deep}}};
  EXPECT_FALSE(NestsDeeperThan(deep, 6));
  EXPECT_TRUE(NestsDeeperThan(deep, 5));
  EXPECT_FALSE(NestsDeeperThan(1, 0));
  // An empty list still counts as a level.
  EXPECT_TRUE(NestsDeeperThan(List{}, 0));
  EXPECT_FALSE(NestsDeeperThan(Object{{"a", 1}, {"b", List{}}}, 2));
}

TEST(ValueTest, EqualityRespectsKinds) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(1U));
  EXPECT_NE(Value("a"), Value(Blob{"a"}));
  EXPECT_NE(Value(List{"a"}), Value(TextList{"a"}));
  EXPECT_NE(Value(NAN), Value(NAN));
  // Signed integers of any width are widened to int64_t, so the width does not show, while 1U
  // above is of another kind.
  EXPECT_EQ(Value(int8_t{1}), Value(int64_t{1}));
}

TEST(ValueTest, TextsOfEveryLengthCompareByTheirCharacters) {
  // Short texts are kept in place and long ones shared; neither shows.
  for (const size_t length : {0, 1, 15, 16, 17, 100}) {
    const std::string text(length, 'x');
    std::string roomy = text;
    // The form must follow the length and not the capacity: a one-character text with room for 200
    // would otherwise be stored as a long one and differ from its equal.
    roomy.reserve(200);
    const Value value(text);
    Value copy;
    copy = value;
    EXPECT_EQ(value.GetKind(), Value::Kind::kText) << length;
    EXPECT_EQ(value.TypeName(), "string");
    EXPECT_EQ(*copy.IfText(), text);
    EXPECT_EQ(value, Value(std::string_view(text)));
    EXPECT_EQ(value, Value(std::move(roomy)));
    // At length 15 the added character also crosses from one form to the other.
    EXPECT_NE(value, Value(text + "x"));
    EXPECT_NE(value, Value(Blob{text}));
    // Compares the pointers: both give the same string, not a copy.
    EXPECT_EQ(copy.IfTextOrBytes(), copy.IfText());
    EXPECT_EQ(value.IfBytes(), nullptr);
  }
}

TEST(ValueTest, GivesTheCharactersOfTextsAndBytesAlone) {
  EXPECT_EQ(*Value("abc").IfTextOrBytes(), "abc");
  // The length is given because the zero byte would otherwise end the literal.
  EXPECT_EQ(*Value(Blob{std::string("\0\xff", 2)}).IfTextOrBytes(), std::string("\0\xff", 2));
  for (const Value& other : {Value(), Value(1), Value(List{"a"}), Value(TextList{"a"})}) {
    EXPECT_EQ(other.IfTextOrBytes(), nullptr) << fmt::format("{}", other);
  }
}

TEST(ValueTest, AnObjectInOrderListsItsMembersInThatOrder) {
  const auto keys_in_order = [](const Value& value) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.MembersInOrder()) keys.push_back(key);
    return keys;
  };
  const Object members{{"a", 1}, {"b", 2}, {"c", 3}};
  const struct {
    std::vector<std::string_view> keys;
    std::vector<std::string> expected;
  } cases[] = {
      {{"c", "a", "b"}, {"c", "a", "b"}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      // Unnamed members follow in key order; unknown and repeated keys are passed over.
      {{"b"}, {"b", "a", "c"}},
      {{"c", "x", "c", "a"}, {"c", "a", "b"}},
      {{}, {"a", "b", "c"}},
  };
  for (const auto& [keys, expected] : cases) {
    const Value value = Value::InOrder(members, keys);
    EXPECT_EQ(keys_in_order(value), expected) << fmt::format("{}", fmt::join(keys, ","));
    // The order of writing does not count in equality.
    EXPECT_EQ(value, Value(members));
    // A copy that is changed leaves the original's order alone.
    Value changed = value;
    changed.Set("d", 4);
    // Any change drops the given order, so all keys, old and new, are listed sorted.
    EXPECT_EQ(keys_in_order(changed), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(keys_in_order(value), expected);
  }
  EXPECT_TRUE(Value(1).MembersInOrder().empty());
}

TEST(ValueTest, PrintsInItsNaturalForm) {
  const Value value = Object{{"b", List{nullptr, 1e6, 123456.0, true}}, {"a", Duration(90s)}};
  // Members print sorted though "b" was given first, and only the larger float takes an exponent.
  EXPECT_EQ(fmt::format("{}", value), "map[a:1m30s b:[<nil> 1e+06 123456 true]]");
}

TEST(DecimalTest, KeepsTheLargerPrecisionAndRefusesWhatIsNoNumber) {
  const Decimal tenth = *Decimal::Parse("0.1");
  EXPECT_EQ(tenth.ShortestText(), "0.1");
  EXPECT_EQ(MUST(tenth.Add(Decimal(1))).Precision(), 64);
  // Both operands come from doubles, so the sum is rounded as a double's is; at a higher precision
  // other digits would show.
  EXPECT_EQ(MUST(Decimal(0.1).Add(Decimal(0.2))).ShortestText(), "0.30000000000000004");
  // Decimal() is zero: dividing -1 by it gives an infinity, but zero by zero has no value and
  // fails.
  EXPECT_EQ(MUST(Decimal(-1).Divide(Decimal())).ShortestText(), "-Inf");
  EXPECT_FALSE(Decimal().Divide(Decimal()));
  EXPECT_FALSE(Decimal(-1).Sqrt());
}

TEST(DecimalTest, ReadsOnlyBaseTen) {
  // "p" scales by a power of two: -1.5 * 2^4 = -24. "e" scales by a power of ten: 0.12 * 10^5 =
  // 12000.
  EXPECT_EQ(Decimal::Parse("-1.5p4"), Decimal(-24));
  EXPECT_EQ(Decimal::Parse("+.12e5")->ShortestText(), "12000");
  // Refused are texts without digits, other bases, a bare or second exponent, white space and
  // names of special values.
  for (const char* text : {"", ".", "0x10", "1e", "1.2.3", " 1", "nan", "INF", "1e2p3"}) {
    EXPECT_EQ(Decimal::Parse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmor
