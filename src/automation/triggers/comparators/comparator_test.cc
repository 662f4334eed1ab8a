/*
 * Drives the comparators through NewComparator(), with parameters and data given as text. Parse()
 * puts the parameters under the kind's name; Ask() also builds a reading, runs the comparator on
 * it and turns the answer or the error into one string, so that a table can hold true, false and
 * messages alike. Ask() expects its parameters and data to parse, so bad parameters are tested
 * with Parse() and ErrorText().
 */
#include "automation/triggers/comparators/comparator.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::triggers {
namespace {

using testing::StartsWith;

Result<Comparator> Parse(std::string_view kind, std::string_view parameters) {
  return NewComparator(kind, Object{{std::string(kind), MUST(json::Parse(parameters))}});
}

// "true", "false" or the error.
std::string Ask(std::string_view kind, std::string_view parameters, std::string_view type,
                std::string_view data) {
  // The layer here, and the limit of 5 among the trigger properties below, are for expressions
  // that read tv.LayerId and tp.Limit.
  readings::Reading reading{.origin = {.layer_id = "porch"}};
  reading.data_type = MUST(readings::ExactDataType(type));
  reading.data = MUST(readings::DataFromString(data, reading.data_type));

  const Result<bool> met =
      MUST(Parse(kind, parameters))({Context(), Object{{"Limit", 5}}, reading});
  return met ? fmt::format("{}", *met) : met.error().Text();
}

TEST(ComparatorTest, ComparesPlainData) {
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so that row
  // shows that integers are compared exactly. Between excludes its upper end: 19 passes and 20
  // does not. NaN meets NotEqual but no ordering. Every text contains the empty one, so NotContain
  // with "" is never met. Values are converted to the kind's type: "20" serves as 20, "0x1.8p0" as
  // 1.5, and true as the text "true".
  const struct {
    std::string_view kind, parameters;
    std::vector<std::string_view> met, unmet;
  } cases[] = {
      {"int", R"({"Type":"Any"})", {"0"}, {}},
      {"int", R"({"Type":"Between","Value":10,"AddValue":"20"})", {"10", "19"}, {"9", "20"}},
      {"int",
       R"({"Type":"Equal","Value":"9007199254740993"})",
       {"9007199254740993"},
       {"9007199254740992"}},
      {"int", R"({"Type":"GreaterThan","Value":1})", {"2"}, {"1"}},
      {"int", R"({"Type":"GreaterThanEqual","Value":1})", {"1"}, {"0"}},
      {"double", R"({"Type":"LessThan","Value":1.5})", {"1.4", "-inf"}, {"1.5", "nan"}},
      {"double", R"({"Type":"LessThanEqual","Value":"0x1.8p0"})", {"1.5"}, {"1.6", "nan"}},
      {"double", R"({"Type":"NotEqual","Value":1.5})", {"2", "nan"}, {"1.5"}},
      {"string", R"({"Type":"Equal","Value":true})", {"true"}, {"True"}},
      {"string", R"({"Type":"EqualIgnoreCase","Value":"ÄBC"})", {"äbc", "ÄbC"}, {"abc"}},
      {"string", R"({"Type":"NotContain","Value":""})", {}, {"", "x"}},
      {"string", R"({"Type":"StartsWith","Value":"ab"})", {"abc"}, {"cab"}},
      {"string", R"({"Type":"NotEndsWithIgnoreCase","Value":"Ab"})", {"abc"}, {"caB"}},
      {"string", R"({"Type":"RegExp","Value":"a.c"})", {"xxabcxx"}, {"ac"}},
      {"int",
       R"({"Type":"Expr","Value":"Value > tp.Limit && tv.LayerId == 'porch'"})",
       {"6"},
       {"5"}},
      {"json",
       R"({"Type":"Expr","Value":"cv.Payload.on && Data.on && tv.Data.on"})",
       {R"({"on":true})"},
       {R"({"on":false})"}},
      {"binary", R"({"Type":"Any"})", {"AQID"}, {}},
  };
  for (const auto& [kind, parameters, met, unmet] : cases) {
    // The kind doubles as the name of the data type, which works only for the plain kinds; the
    // camera kinds are asked with "json".
    for (const auto data : met) EXPECT_EQ(Ask(kind, parameters, kind, data), "true") << parameters;
    for (const auto data : unmet)
      EXPECT_EQ(Ask(kind, parameters, kind, data), "false") << parameters;
  }
}

TEST(ComparatorTest, FailsOnAnotherDataTypeAndOnAnExpressionWithoutTruth) {
  // Any accepts every value of its kind, yet the data type is still checked: 1.5 is no int.
  EXPECT_EQ(Ask("int", R"({"Type":"Any"})", "double", "1.5"),
            "int: invalid data type: float64, 1.5");
  EXPECT_THAT(Ask("json", R"({"Type":"Any"})", "string", "x"), StartsWith("JSON: invalid data"));
  // The expression yields the text x, which is no truth value; that is an error and does not count
  // as false.
  EXPECT_THAT(Ask("string", R"({"Type":"Expr","Value":"Data"})", "string", "x"),
              StartsWith("expression: "));
}

TEST(ComparatorTest, SearchesNoMoreTextThanThePatternCanAfford) {
  // The bounded repeats make this pattern costlier to search with than the plain one. Both match
  // only at the very end of the text, after a million blanks.
  const std::string costly = R"({"Type":"RegExp","Value":"[a-z].{0,100}[a-z].{0,100}#"})";
  const std::string plain = R"({"Type":"RegExp","Value":"b#"})";
  const std::string text = std::string(1'000'000, ' ') + "ab#";
  EXPECT_EQ(Ask("string", plain, "string", text), "true");
  EXPECT_THAT(Ask("string", costly, "string", text), StartsWith("string: text too long for the "));
  // The last 1,003 characters are few enough for the same pattern, and "ab#" matches with both
  // gaps empty.
  EXPECT_EQ(Ask("string", costly, "string", text.substr(999'000)), "true");
  // The limit also holds for the =~ operator and for RegexMatch(), where it comes out as an error
  // of the expression.
  EXPECT_THAT(Ask("string", R"({"Type":"Expr","Value":"Data =~ '[a-z].{0,100}[a-z].{0,100}#'"})",
                  "string", text),
              StartsWith("expression: "));
  const std::string function =
      R"j({"Type":"Expr","Value":"RegexMatch('[a-z].{0,100}[a-z].{0,100}#', Data)"})j";
  EXPECT_THAT(Ask("string", function, "string", text), StartsWith("expression: "));
}

TEST(ComparatorTest, AsksPathItemsInOrderAboutTheirPartOfTheData) {
  // A path item with the comparator "int" has its parameters under "double" and is compared as a
  // double, which is why the message about a wrong type below says "double".
  constexpr std::string_view kItems = R"({"Type":"JSONPath","JSONPath":[
      {"Path":"$.count","Comparator":"int","double":{"Type":"GreaterThan","Value":2}},
      {"Path":"$.door","Comparator":"string","string":{"Type":"Expr","Value":"Value == 'open'"}}]})";
  // Items are asked until one is not met: with a count of 2 the answer is false although the door
  // is missing, while a count of 3 goes on to the door and fails. The text "3" is not converted to
  // a number but refused.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"count":3,"door":"open"})", "true"},
      {R"({"count":3,"door":"shut"})", "false"},
      {R"({"count":2})", "false"},
      {R"({"count":3})", "JSONPath: failed to jsonpath: "},
      {R"({"count":true})", "JSONPath: cannot compare with bool, true"},
      {R"({"count":"3"})", "JSONPath: failed to compare: double: invalid data type: string, 3"},
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_THAT(Ask("json", kItems, "json", data), StartsWith(expected)) << data;
  }
}

// The parameters of a camera comparator.
std::string Picking(std::string_view kind, std::string_view event_class, std::string_view type,
                    std::string_view expression = "") {
  // Doubled braces stand for single ones: IVAR, FR and Any give
  // {"IVARType":"FR","FR":{"EventType":"Any","Expr":""}}. Nothing is escaped, so an expression
  // passed here must not hold a double quote.
  return fmt::format(R"({{"{0}Type":"{1}","{1}":{{"EventType":"{2}","Expr":"{3}"}}}})", kind,
                     event_class, type, expression);
}

TEST(ComparatorTest, SortsCameraEventsIntoClasses) {
  constexpr std::string_view kArea2 = R"json({"EventType":"OCCUPANCY ALARM (AREA2)","n":4})json";
  constexpr std::string_view kKnownFace =
      R"({"common":{"type":"IOD"},"analysis":{"iod":{"fr":{"result":"KNOWN"}}}})";
  // Rows that leave out the expression have an empty one, which accepts everything. A type that
  // differs gives false even with the expression "true". An IOD event whose analysis says KNOWN
  // counts as type FR and not as IOD. For ipro, "[]" is refused before it is classified, so its
  // message lacks the label that the one for "{}" has. The IVAR class Any takes even "[]" and does
  // not read the EventType.
  const struct {
    std::string_view kind, event_class, type, data, expected, expression;
  } cases[] = {
      {"ipro", "iproPeopleCounting", "Any", kArea2, "true"},
      {"ipro", "iproPeopleCounting", "Any", kArea2, "false", "Data.n > 4"},
      {"ipro", "iproPeopleCounting", "OCCUPANCY INFO", kArea2, "false", "true"},
      {"ipro", "iproPeopleCounting", "Any", R"({"EventType":"Any"})", "true"},
      {"ipro", "iproMotionDetection", "INTRUDER ALARM", R"({"EventType":"INTRUDER ALARM"})",
       "true"},
      {"ipro", "Any", "Any", R"({"EventType":"NEW"})", "true"},
      {"ipro", "Any", "Any", R"({"EventType":"CROSS LINE INFO"})",
       R"(iPRO Common: invalid event type: "CROSS LINE INFO")"},
      {"ipro", "Any", "Any", "[]", "invalid iPRO json event"},
      {"ipro", "Any", "Any", "{}", "iPRO Common: invalid iPRO json event"},
      {"IVAR", "FR", "FR", kKnownFace, "true"},
      {"IVAR", "FR", "IOD", kKnownFace, "false"},
      {"IVAR", "FR", "Any", R"({"common":{"type":"IOD"}})", "true"},
      {"IVAR", "IPM", "IPM_HALT", R"({"common":{"type":"IPM_HALT"}})", "true"},
      {"IVAR", "LPR", "Any", R"({"common":{"type":"NEW"}})",
       R"(IVAR LPR: invalid event type: "NEW")"},
      {"IVAR", "VDC", "Any", R"({"common":{"type":1}})", "IVAR VDC: invalid IVAR json event"},
      {"IVAR", "Any", "not read", "[]", "true"},
      {"IVAR", "Any", "", "[]", "false", "false"},
  };
  for (const auto& [kind, event_class, type, data, expected, expression] : cases) {
    EXPECT_EQ(Ask(kind, Picking(kind, event_class, type, expression), "json", data), expected)
        << event_class << " " << type << " " << data;
  }
}

TEST(ComparatorTest, RefusesBadParameters) {
  // These two fail before the kind's own parser is called, so they lack the prefix "failed to
  // parse: ".
  EXPECT_EQ(ErrorText(Parse("ivar", "{}")), R"(unknown comparator: "ivar")");
  EXPECT_EQ(ErrorText(Parse("int", "1")), R"(no comparator parameter: "int")");

  // FR is a class of IVAR but not of ipro, so the same name is invalid for one and merely lacks
  // parameters for the other. LPR is a class too, but no event type of FR.
  const struct {
    std::string kind, parameters, expected;
  } cases[] = {
      {"int", "{}", "no Type"},
      {"int", R"({"Type":"Contain"})", "invalid Type for number: Contain"},
      {"int", R"({"Type":"Equal"})", "no Value"},
      {"int", R"({"Type":"Equal","Value":1.5})", "invalid Value: invalid int data: "},
      {"double", R"({"Type":"Between","Value":1})", "no AddValue"},
      {"double", R"({"Type":"Between","Value":1,"AddValue":"x"})",
       "invalid AddValue: invalid double"},
      {"string", R"({"Type":"NotRegExp","Value":"x"})", "invalid Type for string: NotRegExp"},
      {"string", R"({"Type":"RegExp","Value":"("})", "invalid regexp: "},
      {"binary", R"({"Type":"Equal"})", "invalid Type for binary: Equal"},
      {"binary", R"({"Type":"Expr","Value":"1 +"})", "invalid expression: "},
      {"json", R"({"Type":"JSONPath"})", "no JSONPath"},
      {"json", R"({"Type":"JSONPath","JSONPath":[]})", "there is no items"},
      {"json", R"({"Type":"JSONPath","JSONPath":[1]})", "no Path at index 0"},
      {"json", R"({"Type":"JSONPath","JSONPath":[{"Path":"$["}]})", "invalid Path at index 0: "},
      {"json", R"({"Type":"JSONPath","JSONPath":[{"Path":"$"}]})", "no Comparator at index 0"},
      {"json", R"({"Type":"JSONPath","JSONPath":[{"Path":"$","Comparator":"int","int":{}}]})",
       R"(invalid Comparator at index 0: no comparator parameter: "double")"},
      {"ipro", "{}", "no iproType"},
      {"ipro", R"({"iproType":"FR"})", R"(invalid iproType: "FR")"},
      {"IVAR", R"({"IVARType":"FR"})", R"(no IVAR comparator parameter: "FR")"},
      {"IVAR", R"({"IVARType":"FR","FR":{}})", "no EventType"},
      {"IVAR", Picking("IVAR", "FR", "LPR"), R"(invalid EventType: "LPR")"},
  };
  for (const auto& [kind, parameters, expected] : cases) {
    // Only the start is compared, because some messages go on with details from the parser of the
    // number, pattern, path or expression.
    EXPECT_THAT(ErrorText(Parse(kind, parameters)), StartsWith("failed to parse: " + expected));
  }
}

}  // namespace
}  // namespace velmor::triggers
