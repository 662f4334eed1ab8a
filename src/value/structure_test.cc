/*
 * Checks the operations on whole documents: merging, patching, changing members by name,
 * normalising, decoding and printing, and then the lookups by key and index. Most tests parse
 * short JSON texts, run one operation and compare the resulting Value. Where the order of members
 * matters, the encoded text is compared instead. One test drops a shared copy from a second thread
 * while normalising runs, so it depends on timing to reach the case that it guards.
 */
#include "value/structure.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "support/expect.h"
#include "value/json.h"
#include "value/lookup.h"

namespace velmor::val {
namespace {

Value Parsed(std::string_view text) { return MUST(json::Parse(text)); }

TEST(StructureTest, MergesObjectsAndAppendsLists) {
  // `expected` holds the merged document or, where merging fails, the error's text. The first case
  // shows that a scalar or null replaces whatever it meets, even the object in "d"; the fourth
  // shows that the reverse, an object over a text, is an error.
  const struct {
    std::string_view destination, source, expected;
  } cases[] = {
      {R"({"a":[1],"b":{"x":1},"c":1,"d":{}})", R"({"a":[2],"b":{"y":2},"c":null,"d":0})",
       R"({"a":[1,2],"b":{"x":1,"y":2},"c":null,"d":0})"},
      {"null", "[1]", "[1]"},
      {"[1]", "null", "[1]"},
      {R"({"a":"s"})", R"({"a":{"k":1}})", "dst should be collection"},
      {"[]", "{}", "should be same elem type"},
      {"{}", "[]", "should be same key/elem type"},
  };
  for (const auto& [destination, source, expected] : cases) {
    Value merged = Parsed(destination);
    const Status status = MergeJson(merged, Parsed(source));
    EXPECT_EQ(status ? String(merged) : ErrorText(status), expected);
  }

  // Source and destination are the same object here. MergeJson() takes a snapshot first; without
  // it, the list would be inserted into itself while it grows, through iterators that the
  // insertion may invalidate.
  Value list = List{1};
  ASSERT_OK(MergeJson(list, list));
  EXPECT_EQ(list, Value(List{1, 1}));
}

TEST(StructureTest, AMergePatchRemovesAndReplaces) {
  // "s" is a text that the patch meets with an object, so it becomes an empty object before the
  // patch's members are applied. "gone" then removes a member that does not exist, which leaves no
  // trace, not even a null.
  EXPECT_EQ(MergePatch(Parsed(R"({"a":{"b":1,"c":2},"l":[1],"s":"x"})"),
                       Parsed(R"({"a":{"b":null},"l":[2],"s":{"k":1,"gone":null}})")),
            Parsed(R"({"a":{"c":2},"l":[2],"s":{"k":1}})"));
}

TEST(StructureTest, ChangesAMemberInEachSpellingOrAddsIt) {
  // Changes a flag inside a section, and so runs once for each spelling of the section's own name.
  const auto set = [](Value& section) {
    ChangeMemberInAnyCase(section, "UseExternalAuth", [](Value& flag) { flag = Value(true); });
  };
  Value document =
      MUST(json::Parse(R"({"auth": {"useexternalauth": false}, "AUTH": 3, "other": 1})"));
  ChangeMemberInAnyCase(document, "Auth", set);
  // Members that exist keep their spelling, so "useexternalauth" stays in lower case. "AUTH" held
  // 3, which becomes an object, and its new member takes the spelling that was asked for.
  EXPECT_EQ(document, MUST(json::Parse(R"({"auth": {"useexternalauth": true},
                                           "AUTH": {"UseExternalAuth": true}, "other": 1})")));
  Value empty;
  ChangeMemberInAnyCase(empty, "Auth", set);
  EXPECT_EQ(empty, MUST(json::Parse(R"({"Auth": {"UseExternalAuth": true}})")));
}

TEST(StructureTest, Normalizes) {
  const Time time = MUST(ParseRfc3339("2024-01-02T03:04:05+09:00"));
  const Value value = Object{{"a", List{TextList{"x"}, Blob{"A"}, time, velmor::Decimal(0.5)}}};
  EXPECT_EQ(NormalizeJson(value)["a"],
            Value(List{List{"x"}, List{65U}, time, velmor::Decimal(0.5)}));
  // The time at +09:00 moves back nine hours to UTC, and so to the day before. Bytes become the
  // text "A" here, whereas NormalizeJson() above makes them a list of numbers.
  EXPECT_EQ(NormalizeJsonValue(value)["a"],
            Value(List{TextList{"x"}, "A", "2024-01-01T18:04:05Z", "0.5"}));
  EXPECT_EQ(NormalizeJsonValue(value)["a"].At(0), value["a"].At(0));
}

// JSON has no form for them; as texts they read as the stored readings that they came from.
TEST(StructureTest, NormalizedNumbersThatJsonLacksBecomeTheirTexts) {
  // NAN and INFINITY are float constants, so the list holds 32-bit values beside the double 1.5.
  const Value value = Object{{"a", List{NAN, -INFINITY, 1.5, INFINITY}}, {"f", float{NAN}}};
  EXPECT_EQ(MUST(json::Encode(NormalizeJsonValue(value))),
            R"({"a":["NaN","-Inf",1.5,"+Inf"],"f":"NaN"})");
  // Kept as numbers, for a form that carries them, while the rest is normalised alike.
  const Value kept = NormalizeJsonValue(value, NonFinite::kAsNumber);
  ASSERT_NE(kept["a"].At(0).IfFloat32(), nullptr);
  // NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ as the infinity below
  // is.
  EXPECT_TRUE(std::isnan(*kept["a"].At(0).IfFloat32()));
  EXPECT_EQ(kept["a"].At(3), value["a"].At(3));
  const double minus_infinity = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(NormalizeJsonValue(Object{{"t", Time::FromUnix(0)}, {"n", minus_infinity}},
                               NonFinite::kAsNumber),
            (Object{{"n", minus_infinity}, {"t", "1970-01-01T00:00:00Z"}}));
}

TEST(StructureTest, NormalizedObjectsAreWrittenInTheOrderOfTheirKeys) {
  constexpr std::string_view kOrder[] = {"b", "a"};
  // Nothing in this object needs to become a text: its declared order alone must be enough to have
  // it normalised.
  const Value plain = Value::InOrder({{"a", 1}, {"b", 2}}, kOrder);
  const Value timed = Value::InOrder(
      {{"a", MUST(ParseRfc3339("2024-01-02T03:04:05Z"))}, {"b", Object{{"z", 1}, {"y", 2}}}},
      kOrder);
  EXPECT_EQ(MUST(json::Encode(plain)), R"({"b":2,"a":1})");
  EXPECT_EQ(MUST(json::Encode(NormalizeJsonValue(plain))), R"({"a":1,"b":2})");
  EXPECT_EQ(MUST(json::Encode(NormalizeJsonValue(Object{{"l", List{plain}}}))),
            R"({"l":[{"a":1,"b":2}]})");
  EXPECT_EQ(MUST(json::Encode(NormalizeJsonValue(timed))),
            R"({"a":"2024-01-02T03:04:05Z","b":{"y":2,"z":1}})");
}

// Copies of a value may go in other threads at any time. Once normalising has copied an object
// that another copy shares, it must read only its own copy: the other may be dropped meanwhile.
TEST(StructureTest, NormalizingReadsNothingThatAnotherCopyLetsGo) {
  const Time time = MUST(ParseRfc3339("2024-01-02T03:04:05Z"));
  Object members;
  // Zero-padded names sort in the order of their numbers, so "m19999", checked below, is the last
  // member that the walk reaches.
  for (int index = 0; index < 20'000; ++index) members.emplace(fmt::format("m{:05}", index), time);
  // Whatever the machine's speed, one of these drops the other copy during the walk.
  for (const auto delay : {1ms, 2ms, 4ms, 8ms, 16ms, 32ms}) {
    auto other = std::make_unique<Value>(members);
    Value mine = *other;
    std::thread dropping([&] {
      std::this_thread::sleep_for(delay);
      other.reset();
    });
    const Value normalized = NormalizeJsonValue(std::move(mine));
    // The thread uses `other` by reference and must end before `other` goes out of scope;
    // destroying a thread that was not joined would also end the program.
    dropping.join();
    EXPECT_EQ(normalized["m19999"], Value("2024-01-02T03:04:05Z"));
  }
}

TEST(StructureTest, OnlyBytesThatOpenWithABracketAreReadAsJson) {
  // The kind of number tells which decoder ran: JSON gives the float 1.0, YAML the integer 1. A
  // leading blank or a text instead of bytes is enough to choose YAML.
  EXPECT_EQ(MUST(UnmarshalObject(Blob{"[1]"})), Value(List{1.0}));
  EXPECT_EQ(MUST(UnmarshalObject(Blob{" [1]"})), Value(List{1}));
  EXPECT_EQ(MUST(UnmarshalObject("[1]")), Value(List{1}));
  EXPECT_EQ(ErrorText(UnmarshalObject(1)), "unmarshal parameter should be []byte or string");
}

TEST(StructureTest, PrettyPrintsTextAsTheJsonThatItHolds) {
  StringWriter out;
  ASSERT_OK(PrettyPrintJson(out, R"({"a":"<"})"));
  EXPECT_EQ(out.Text(), "{\n  \"a\": \"\\u003c\"\n}");
  EXPECT_FALSE(PrettyPrintJson(out, "plain"));
}

TEST(LookupTest, ANullMemberIsMissingButANullElementIsNot) {
  const Value object = Object{{"none", nullptr}, {"count", "7"}, {"bytes", Blob{"A"}}};
  EXPECT_EQ(GetJsonValue(object, "none"), std::nullopt);
  EXPECT_EQ(GetJson(object, "count", Int64), 7);
  EXPECT_EQ(GetRawJsonInt(object, "count"), std::nullopt);
  EXPECT_EQ(GetJsonObject(object, "bytes"), std::nullopt);
  EXPECT_EQ(GetJsonValue(GetJsonArray(object, "bytes").value(), 0), Value(65U));

  const Value list = List{nullptr};
  EXPECT_TRUE(GetJsonValue(list, 0).has_value());
  // An index must be a signed integer within the list: 0 finds the null element above, but the
  // same zero as a float, an unsigned number or a text does not.
  for (const Value& id : List{0.0, 0U, "0", 1, -1})
    EXPECT_FALSE(GetJsonValue(list, id).has_value());
}

}  // namespace
}  // namespace velmor::val
