/*
 * Checks how cell texts are typed, how each shape of data becomes rows, and which failures stop a
 * table, mostly by comparing the rows as JSON. The last tests cover what outlives a single
 * payload: the selection of columns within one builder, and the gathering of a whole stream, which
 * runs through a test engine.
 */
#include "automation/tabular/table.h"

#include <cmath>

#include "automation/engine/contract/component.h"
#include "automation/engine/engine_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::action {
namespace {

// As JSON, so that the cases can be written so; TypeCell's own test tells integers from numbers.
std::string Rows(const TableBuilder& table) {
  List rows;
  for (const Row& row : table.Rows()) rows.emplace_back(List(row.begin(), row.end()));
  return MUST(json::Encode(rows));
}

TEST(TableTest, TypesCellTexts) {
  // "1e999" is beyond a double, so it stays a text like "NaN" and "Inf", while the twenty nines
  // are too big only for an integer and turn into 1e20.
  const struct {
    std::string_view text;
    Value expected;
  } cases[] = {
      {" 42 ", 42},     {"0012", 12},     {"-7", -7},
      {"3.5", 3.5},     {"1e3", 1000.0},  {"TRUE", true},
      {"FALSE", false}, {"true", "true"}, {"True", "True"},
      {"NaN", "NaN"},   {"Inf", "Inf"},   {"1e999", "1e999"},
      {" a b ", "a b"}, {"", ""},         {"99999999999999999999", 1e20},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TypeCell(text), expected) << text;
}

TEST(TableTest, MakesRowsOfListsObjectsAndSingleValues) {
  // Some cases differ by little: a key that no list holds still leaves a row for each list,
  // without cells; an empty object or list leaves no row, but null leaves an empty cell; and an
  // object that is not in a list is one cell, not a header with values.
  const struct {
    std::string_view data;
    TableOptions options;
    std::string_view expected;
  } cases[] = {
      {R"([["Name","Temp"],["a"," 21.5 "],["b","0012"]])",
       {},
       R"([["Name","Temp"],["a",21.5],["b",12]])"},
      {R"([["Name","Temp"],["a"," 21.5 "],["b","0012"]])",
       {.output_keys = {"Temp"}},
       R"([["Temp"],[21.5],[12]])"},
      {R"([["Name","Temp"],["a"]])",
       {.output_keys = {"Temp", "Name"}},
       R"([["Temp","Name"],["","a"]])"},
      {R"([["x"],["y"]])", {.output_keys = {"none"}}, R"([[],[]])"},
      {R"([{"b":1,"a":"x"},{"a":"y"}])", {}, R"([["a","b"],["x",1],["y",""]])"},
      {R"([{"b":1,"a":"x"},{"a":"y","b":null}])",
       {.output_keys = {"b", "a"}},
       R"([["b","a"],[1,"x"],["","y"]])"},
      {R"([{"b":1,"a":"x"}])", {.cells = CellForm::kText}, R"([["a","b"],["x","1"]])"},
      {R"([{"k ":1}])", {.trim_object_keys = true}, R"([["k"],[1]])"},
      {R"([{},[],null,7,"TRUE"])", {}, R"([[""],[7],["TRUE"]])"},
      {R"([[1,[2]],{"a":[3]}])", {.cells = CellForm::kText}, R"([["1","[2]"],["a"],["[3]"]])"},
      {R"({"a":1})", {}, R"([[{"a":1}]])"},
      {R"({"a":1})", {.cells = CellForm::kText}, R"([["{\"a\":1}"]])"},
      {R"("hello")", {}, R"([["hello"]])"},
  };
  for (const auto& [data, options, expected] : cases) {
    // A new builder for each case, since rows and selected columns outlast Add().
    TableBuilder table(options);
    EXPECT_TRUE(MUST(table.Add(MUST(json::Decode<Value>(data)))));
    EXPECT_EQ(Rows(table), expected) << data;
  }
}

// A cell that JSON cannot write fails the table, where it would have become an empty cell.
TEST(TableTest, RefusesCellsWithoutATextForm) {
  // The NaN sits inside an object because only the conversion to text fails on it. An inner list
  // converts its cells even when typed, so the first case needs no option; the other two need
  // kText, as typed cells outside inner lists are kept unconverted.
  const Value unwritable = Object{{"t", List{NAN}}};
  const struct {
    Value data;
    TableOptions options;
  } cases[] = {
      {List{List{1, unwritable}}, {}},
      {List{unwritable}, {.cells = CellForm::kText}},
      {unwritable, {.cells = CellForm::kText}},
  };
  for (const auto& [data, options] : cases) {
    TableBuilder table(options);
    const Result<bool> added = table.Add(data);
    ASSERT_FALSE(added.has_value()) << testing::PrintToString(data);
    EXPECT_EQ(added.error().Text(), "cannot be written as text: json: unsupported value: NaN");
  }
}

// A later payload's first row keeps the columns that the first one selected.
TEST(TableTest, LaterPayloadsKeepTheSelection) {
  // "b" is at position 1 in the first payload. The second payload's ["b","a"] therefore gives "a",
  // and its [3], which has no position 1, gives an empty cell. Null then adds no row.
  TableBuilder table({.output_keys = {"b"}});
  EXPECT_TRUE(MUST(table.Add(MUST(json::Decode<Value>(R"([["a","b"],[1,2]])")))));
  EXPECT_TRUE(MUST(table.Add(MUST(json::Decode<Value>(R"([["b","a"],[3]])")))));
  EXPECT_FALSE(MUST(table.Add(nullptr)));
  EXPECT_EQ(Rows(table), R"([["b"],[2],["a"],[""]])");
}

// Takes the whole batch in one call and posts the table as a single payload; the returned Batch is
// dropped, as the stream below sets no properties that could change.
Outcome Gather(Helper& helper, Payload& input) {
  TableBuilder table({});
  TRY(GatherBatch(helper, input, table));
  return NewPayload(MUST(json::Decode<Value>(Rows(table))));
}

TEST(TableTest, GathersTheFollowingPayloads) {
  const ComponentKind kinds[] = {{"Gatherer", Gather}};
  TestEngine engine(kinds);
  const List outputs = MUST(engine.RunStream(
      "Gatherer", {}, MUST(json::Decode<List>(R"([[{"a":1}],[{"a":2}],[{"b":3}]])"))));
  // One output for three inputs shows that the first call pulled the other two. The header "a"
  // appears twice because each payload's objects write their own.
  ASSERT_EQ(outputs.size(), 1);
  EXPECT_EQ(outputs[0], MUST(json::Decode<Value>(R"([["a"],[1],["a"],[2],["b"],[3]])")));
}

}  // namespace
}  // namespace velmor::action
