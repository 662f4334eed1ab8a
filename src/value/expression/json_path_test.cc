/*
 * Checks what paths select, how the getters treat the results and where the cost limits lie.
 * Data() is the small document for the first tests, and NestedItems() builds the deep one on which
 * descents become expensive. PathOf() ends a test at once if its path does not compile, so the
 * expectations concern evaluation alone.
 */
#include "value/expression/json_path.h"

#include "base/resident_memory.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::expression {
namespace {

Value Data() {
  return MUST(json::Parse(R"({"n": [0, 1, 2, 3, 4], "limit": 1, "pick": "limit",
                              "rooms": {"a": {"t": 1}, "b": {"t": 2.5, "in": {"t": 3}}, "c": 7}})"));
}

JsonPath PathOf(std::string_view text) { return MUST(JsonPath::Compile(text)); }

TEST(JsonPathTest, Selects) {
  // Some rows worth tracing: `$(@.pick)` first reads "limit" and then takes that key, giving 1. In
  // a slice, step 0 acts as 1, and a step far beyond the list leaves just the first element. `#0`
  // stands for what the first wildcard matched, so the rooms a and b become "a!" and "b!", while c
  // is 7, has no t and drops out.
  const struct {
    std::string_view path, expected;
  } cases[] = {
      {"$.rooms.b['in'].t", "3"},
      {"$.n[1 + 1]", "2"},
      {"$(@.pick)", "1"},
      {"$.rooms.*.t", "[1,2.5]"},
      {"$.rooms[*].t", "[1,2.5]"},
      {"$..t", "[1,2.5,3]"},
      {"$.rooms.b..*", R"([{"t":3},2.5,3])"},
      {"$..[4]", "[4]"},
      {"$.n[3, 9, 0]", "[3,0]"},
      {"$.n[-2:]", "[3,4]"},
      {"$.n[0:-1]", "[]"},
      {"$.n[-3:-1]", "[2,3]"},
      {"$.n[:4:2]", "[0,2]"},
      {"$.n[1:3:0]", "[1,2]"},
      {"$.n[::-2]", "[4,2,0]"},
      {"$.n[::1e30]", "[0]"},
      {"$.rooms[?(@.t > $.limit)].t", "[2.5]"},
      {"$.missing[*]", "[]"},
      {"{#0 + '!': $.rooms.*.t, 'k': 0}", R"({"a!":1,"b!":2.5,"k":0})"},
      {"{#: $.rooms.b..t}", R"({"$":2.5,"$[\"in\"]":3})"},
      {"{#1: $.*[3:]}", R"({"3":3,"4":4})"},
  };
  // Comparing encoded JSON checks the order of matches as well.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(MUST(json::Encode(MUST(PathOf(path).GetValue(Data())))), expected) << path;
  }
}

TEST(JsonPathTest, APathOfKeysFailsWhereNothingIs) {
  // A single index of -1 fails although slices accept negative bounds. The last path has one
  // wildcard, which is `#0`, so `#1` refers to nothing.
  for (const char* path : {"$.a.b", "$.n[5]", "$.n[-1]", "$.n.x", "$.limit.x", "{#1: $.n[*]}"}) {
    EXPECT_FALSE(PathOf(path).GetValue(Data())) << path;
  }
  EXPECT_FALSE(PathOf("$[0]").GetValue(TextList{"a"}));
}

TEST(JsonPathTest, RawGettersDoNotConvert) {
  EXPECT_EQ(MUST(PathOf("$.rooms.b.t").GetString(Data())), "2.5");
  // Raw means no change of kind, not of value: 2.5 is a number and is cut to 2.
  EXPECT_EQ(MUST(PathOf("$.rooms.b.t").GetRawInt(Data())), 2);
  EXPECT_EQ(MUST(PathOf("$.n").GetArray(Data())).size(), 5);
  EXPECT_EQ(ErrorText(PathOf("$.limit").GetRawString(Data())), "value is not string");
  EXPECT_EQ(ErrorText(PathOf("'1'").GetRawFloat64(Data())), "value is not number");
  EXPECT_EQ(ErrorText(PathOf("$.n").GetObject(Data())), "value is not object");
}

// `depth` objects, each holding the next under "items", over a list of `width` zeros.
Value NestedItems(int depth, int width) {
  // Built from the inside out: NestedItems(2, 3) is {"Data": {"items": {"items": [0, 0, 0]}}}.
  Value nested = Value(List(width, Value(0)));
  for (int level = 0; level < depth; ++level) nested = Value(Object{{"items", nested}});
  return Value(Object{{"Data", nested}});
}

TEST(JsonPathTest, ADescentBelowADescentCostsTheMatchesItKeeps) {
  // Every one of the 300 objects leads the second descent over the list below it: some 900,000
  // values are looked at, none matches, and no stage of them is kept.
  const Value data = NestedItems(300, 3'000);
  // Reset after the data is built, so that the growth measured below comes from the paths and not
  // from the document.
  ASSERT_TRUE(ResetPeakResident());
  const int64_t before = PeakResidentBytes();
  EXPECT_EQ(MUST(json::Encode(MUST(PathOf("$.Data..items..id").GetValue(data)))), "[]");
  EXPECT_LT(PeakResidentBytes() - before, 16 << 20);

  // With the placeholders too, whose way to each match is kept once for all that share it.
  const Value keyed = MUST(PathOf("{#: $.Data..items..id}").GetValue(data));
  EXPECT_EQ(keyed.Members().size(), 0);
  EXPECT_LT(PeakResidentBytes() - before, 16 << 20);
}

TEST(JsonPathTest, APathThatCostsTooMuchFails) {
  // Ten times wider than above: 300 descents over 30,000 values make 9,000,000 and pass the limit,
  // where 900,000 did not.
  const Value data = NestedItems(300, 30'000);
  EXPECT_EQ(ErrorText(PathOf("$.Data..items..id").GetValue(data)),
            "a JSON path may look at most at 4000000 values");
  // Looks at far fewer than 4,000,000 values, so the limit on matches is the one that stops it.
  EXPECT_EQ(ErrorText(PathOf("$..*").GetValue(Value(List(200'000, Value(0))))),
            "a JSON path may match at most 100000 values");
  // Exactly 100,000 matches are still allowed.
  EXPECT_EQ(MUST(PathOf("$[*]").GetArray(Value(List(100'000, Value(0))))).size(), 100'000);
}

}  // namespace
}  // namespace velmor::expression
