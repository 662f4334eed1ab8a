/*
 * Runs the family's kinds in a test engine and compares the payloads, variables and error texts
 * that come out. Check serves the kinds whose result is the data of the output stream, while
 * StatisticsOf picks the variable that Statistics sets beside its data.
 */
#include "automation/components/shaping/shaping.h"

#include <gmock/gmock.h>

#include <cmath>

#include "automation/engine/engine_testing.h"

namespace velmor::action {
namespace {

class ShapingTest : public testing::Test {
 protected:
  struct Case {
    Object properties;
    List inputs;
    List outputs;
  };

  void Check(std::string_view kind, std::initializer_list<Case> cases) {
    for (const auto& [properties, inputs, outputs] : cases) {
      // All cases share this expectation, so the message has to tell which properties and inputs
      // failed.
      EXPECT_EQ(MUST(engine_.RunStream(kind, properties, inputs)), outputs)
          << NaturalText(properties) << " on " << NaturalText(inputs);
    }
  }

  // No properties are given, so all inputs fall into one group and the first output covers them
  // all.
  Value StatisticsOf(List inputs) {
    return MUST(engine_.RunStreamForVariables("Statistics", {}, std::move(inputs)))
        .at(0)["Statistics"];
  }

  TestEngine engine_{ShapingFamily().kinds};
};

TEST_F(ShapingTest, MapAndGeneratorComputeNewData) {
  // Value and cv.Payload are the same data, so 1 gives 1 + 1 = 2.0. An unknown plain name
  // evaluates to null instead of failing.
  Check("Map", {
                   {{{"Expr", "Value + cv.Payload"}}, {1, 2}, {2.0, 4.0}},
                   {{{"Expr", "nothing"}}, {1}, {nullptr}},
               });
  // Index starts at 0, so a Value of 1 gives 1 + 0, 1 + 10 and 1 + 20.
  Check("Generator", {{{{"Expr", "Value + Index * 10"}, {"Count", 3}}, {1}, {1.0, 11.0, 21.0}}});
}

TEST_F(ShapingTest, FilterPicksByPositionOrCondition) {
  const List five = {"a", "b", "c", "d", "e"};
  // The malformed "((" shows that "last" does not compile its condition, and "other" that an
  // unknown type falls back to the condition. Passed counts the payloads already let through: b
  // sees 0, c sees 1, and d sees 2 and is dropped.
  Check("Filter", {
                      {{{"Type", "FIRST"}}, five, {"a"}},
                      {{{"Type", "last"}, {"Expr", "(("}}, five, {"e"}},
                      {{{"Type", "last"}}, {"a"}, {"a"}},
                      {{{"Type", "other"}, {"Expr", "Index % 2 == 0"}}, five, {"a", "c", "e"}},
                      {{{"Expr", "Value > 'a' && Passed < 2"}}, five, {"b", "c"}},
                  });
}

TEST_F(ShapingTest, FilterFollowsItsPropertiesAndKeepsVariables) {
  // Each payload brings its own condition to the first filter: "true" passes, "Index == 1" passes
  // at index 1, and "false" drops itself. Had the filter kept its first rule, "false" would have
  // come out last. The final list shows that Mark and Own travel with the payload through both
  // filters.
  const RunResponse response = engine_.RunAction(R"(
Components:
- {Kind: Spread, PostMappings: [{Output: ccn.Own, Expr: cvn.Payload}]}
- {Kind: Filter, PreMappings: [{Output: cp.Expr, Expr: cv.Payload}, {Output: cv.Mark, Expr: "1"}]}
- {Kind: Filter, Properties: {Type: last}}
- {Kind: Map, Properties: {Expr: "[Value, cv.Mark, cc.Own]"}}
)",
                                                 List{"true", "Index == 1", "false"});
  EXPECT_EQ(MUST(DataOf(response)), Value(List{"Index == 1", 1.0, "Index == 1"}));
}

TEST_F(ShapingTest, SortIsStableAndWorksInGroups) {
  // The "| 0" cuts off the fraction, so 12, 19 and 11 all compare as 1 and must keep their input
  // order, as must 25, 21 and 23.
  const Object by_tens = {{"Expr", "(cv1.Payload / 10 | 0) < (cv2.Payload / 10 | 0)"}};
  // A capacity of 2 sorts {3, 1} and {2} apart, which gives 1, 3, 2. One far beyond the stream's
  // length simply sorts everything.
  Check("Sort", {
                    {{}, {3, 1, 2}, {1, 2, 3}},
                    {{{"Capacity", 2}}, {3, 1, 2}, {1, 3, 2}},
                    {{{"Capacity", INT64_MAX}}, {2, 1}, {1, 2}},
                    {by_tens, {25, 12, 21, 19, 23, 11, 5}, {5, 12, 19, 11, 25, 21, 23}},
                });
}

TEST_F(ShapingTest, SortLosesNothingToAComparisonThatIsNoOrder) {
  List numbers;
  for (int i = 0; i < 100; ++i) numbers.emplace_back(i);

  // For the pairs (0, 1) and (1, 0) this gives 1 both times, so it cannot tell which comes first.
  // The check is therefore just that each number comes out once, in whatever order.
  const Object erratic = {{"Expr", "(cv1.Payload * 7 + cv2.Payload) % 3"}};
  EXPECT_THAT(MUST(engine_.RunStream("Sort", erratic, numbers)),
              testing::UnorderedElementsAreArray(numbers));
}

TEST_F(ShapingTest, SearchFindsTheFirstItemThatMeetsTheCondition) {
  // Found is false in two ways: no item meets the condition, which gives an empty blob, or the
  // data has no items, as with 7, and comes back itself.
  const struct {
    Value data;
    Value item;
    bool found;
  } cases[] = {
      {"a\nb\r\nc\rd\n", "c", true}, {Blob{"a\n\x82\xa0"}, "あ", true},
      {List{"c", "d"}, "c", true},   {"a\nb", Blob(), false},
      {"", Blob(), false},           {7, 7, false},
  };
  const Object properties = {{"Expr", "Value > 'b'"}, {"Encoding", "shift_jis"}};
  for (const auto& [data, item, found] : cases) {
    EXPECT_EQ(MUST(engine_.RunStreamForVariables("Search", properties, {data})).at(0),
              Value(Object{{"Payload", item}, {"Found", found}}));
  }
}

TEST_F(ShapingTest, SplitAndJoinChangeTheNumberOfPayloads) {
  // A line break at the end and an empty text add no item, but an empty line in between does.
  // Index restarts with each payload, so "Index == 0" keeps the first item of both. Null is passed
  // on although "Value == 2" does not hold for it.
  Check("Split", {
                     {{}, {"a\r\nb\n", "", "c\n\nd"}, {"a", "b", "c", "", "d"}},
                     {{{"Encoding", "latin9"}}, {Blob{"a"}, "b"}, {"b"}},
                     {{{"Expr", "Index == 0"}}, {"a\nb", List{1, 2}}, {"a", 1}},
                     {{{"Expr", "Value == 2"}}, {1, 2, nullptr}, {2, nullptr}},
                     {{}, {Object{{"a", 1}}}, {Object{{"a", 1}}}},
                 });
  EXPECT_EQ(MUST(engine_.RunStream("Join", {}, {1, 2, 3})).at(0), Value(List{1, 2, 3}));
  // The second group is cut short by the end of the stream and is still put out.
  Check("Join", {{{{"Capacity", 2}}, {1, 2, 3}, {List{1, 2}, List{3}}}});
}

TEST_F(ShapingTest, StatisticsMeasuresWhatReadsAsANumber) {
  // Four of the seven inputs count: 4, 2, 5 and 4. Their squared distances from the mean of 3.75
  // add up to 4.75, and 4.75 / 4 = 1.1875.
  EXPECT_EQ(StatisticsOf({4, "2", "x", nullptr, Blob{"5"}, Time::FromUnix(4), Object{}}),
            Value(Object{{"Count", 4.0},
                         {"Sum", 15.0},
                         {"Min", 2.0},
                         {"Max", 5.0},
                         {"Mean", 3.75},
                         {"Average", 3.75},
                         {"Median", 4.0},
                         {"Mode", List{4.0}},
                         {"StandardDeviation", std::sqrt(1.1875)}}));

  const Value empty = StatisticsOf({"x"});
  EXPECT_EQ(empty["Count"], 0.0);
  EXPECT_EQ(empty["Mean"], 0.0);
  // Sorted with NaN first, this is NaN, NaN, 1, 2, 3, where true counts as 1 and stands in the
  // middle.
  EXPECT_EQ(StatisticsOf({3, "NaN", true, 2, "NaN"})["Median"], 1.0);
  Check("Statistics", {{{{"Capacity", 2}}, {1, "x", 3}, {List{1, "x"}, List{3}}}});
}

TEST_F(ShapingTest, StatisticsHasAModeOnlyWhereValuesStandOut) {
  const std::pair<List, List> cases[] = {
      {{"x"}, {}},     {{7}, {7.0}},       {{7, 7}, {7.0}},
      {{1, 2, 3}, {}}, {{1, 1, 2, 2}, {}}, {{3, 3, 2, 1, 1}, {1.0, 3.0}},
  };
  for (const auto& [values, mode] : cases) {
    EXPECT_EQ(StatisticsOf(values)["Mode"], Value(mode)) << NaturalText(values);
  }
}

TEST_F(ShapingTest, StatisticsTakesItsColumnsFromTheFirstValueAndItsShapeFromTheLast) {
  // The first list settles on two columns. The plain 2 joins the first, "x" is ignored and 300 has
  // no column, which leaves 1 + 2 = 3 and 10 + 20 = 30.
  const Value two = StatisticsOf({List{1, 10}, 2, List{"x", 20, 300}});
  ASSERT_EQ(two.Elements().size(), 2);
  EXPECT_EQ(two.At(0)["Sum"], 3.0);
  EXPECT_EQ(two.At(1)["Sum"], 30.0);

  // A last value that is a list gives a list of measures, even for one column; a last value that
  // is none gives bare measures.
  EXPECT_EQ(StatisticsOf({1, List{2, 3}}).Elements().size(), 1);
  EXPECT_EQ(StatisticsOf({List{}, 2})["Sum"], 2.0);
}

TEST_F(ShapingTest, EachKindNamesTheStepThatFailed) {
  const std::pair<std::string, std::string> compile_errors[] = {
      {"Map", "failed to expression"},
      {"Sort", "failed to expression"},
      {"Search", "failed to expression"},
      {"Split", "failed to expression"},
      {"Statistics", "failed to expression"},
      {"Filter", "failed to parse expression"},
      {"Generator", "failed to parse expression"},
  };
  for (const auto& [kind, error] : compile_errors) {
    EXPECT_THAT(ErrorText(engine_.Run(kind, {{"Expr", "(("}})),
                testing::StartsWith(fmt::format("component: {}: {}: ", kind, error)));
    // Two payloads are fed in because Sort evaluates its expression only to compare a pair. Count
    // is there for Generator.
    EXPECT_EQ(ErrorText(engine_.RunStream(kind, {{"Expr", "x.y"}, {"Count", 1}}, {"a", "b"})),
              fmt::format("component: {}: failed to eval expression: unknown parameter x.y", kind));
  }

  EXPECT_EQ(ErrorText(engine_.Run("Filter", {})), "component: Filter: no property \"Expr\"");
  EXPECT_EQ(ErrorText(engine_.Run("Generator", {{"Expr", "1"}, {"Count", 0}})),
            "component: Generator: should be greater than 0");
}

}  // namespace
}  // namespace velmor::action
