/*
 * Checks the language from text to result, mostly through tables of expressions and expected
 * values. Evaluate() compiles a text with the functions of TestLanguage() and runs it on a small
 * fixed set of variables. ExpectResults() compares each outcome, and a failure counts as its error
 * text, so one table can hold both results and messages. Compile errors and evaluation errors look
 * alike there; the test of malformed text therefore calls Compile() itself where the difference
 * matters.
 */
#include "value/expression/expression.h"

#include <gmock/gmock.h>

#include <cmath>

#include "base/environment_testing.h"
#include "base/memory_account.h"
#include "base/text.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::expression {
namespace {

using testing::HasSubstr;

// RequiredText makes Halve(1) fail instead of halving the text "1". The error for an empty text
// shows that a failed Result becomes the error of the whole expression.
Result<std::string> Halve(RequiredText whole) {
  if (whole.text.empty()) return Error("nothing to halve");
  return whole.text.substr(0, whole.text.size() / 2);
}

// Built once and shared by the tests. The rows cover the kinds of parameter: none, converted,
// lent, optional, Rest and the Call itself. Scale falls back to 10 only when its second argument
// is left out; a null is given and converts to 0.
const Language& TestLanguage() {
  static const Language kLanguage({FunctionGroup{
      {"Two", [] { return 2; }},
      {"Halve", Halve},
      {"Words", [](const std::string& text) { return SplitWords(text); }},
      {"Size", [](const std::string& text) { return text.size(); }},
      {"Scale", [](double x, std::optional<int64_t> by) { return x * by.value_or(10); }},
      {"Count", [](const Value&, Rest rest) { return rest.size(); }},
      {"Throw", []() -> bool { throw std::runtime_error("thrown"); }},
      {"Named", [](const Call& call, const Value&) { return Join(call.variables[0], "/"); }},
      {"Wait",
       [](const Call& call) -> Result<bool> {
         // Blocks until the context ends. The error returned after it is not what the caller sees,
         // as Function::Invoke() puts the reason of the context in its place.
         call.context.Wait();
         return Error("interrupted");
       }},
  }});
  return kLanguage;
}

// Each call makes its variables anew, so no case sees another's. The span is added by hand because
// JSON has no durations.
Result<Value> Evaluate(std::string_view text, const Context& context = {}) {
  Value variables = MUST(json::Parse(R"({"cv": {"list": [1, 2, 3], "name": "x", "key": "name"}})"));
  variables.Set("span", Duration(2s));
  return TRY(TestLanguage().Compile(text)).Eval(context, variables);
}

struct Case {
  std::string_view text;
  Value expected;
};

void ExpectResults(std::initializer_list<Case> cases) {
  for (const auto& [text, expected] : cases) {
    const Result<Value> result = Evaluate(text);
    EXPECT_EQ(result ? *result : Value(result.error().Text()), expected) << text;
  }
}

TEST(ExpressionTest, Literals) {
  // A leading zero does not mean octal: 010 is 10. Between backquotes escapes stay as written, but
  // the carriage return is dropped. Lists skip empty places, a number used as a key takes its text
  // form, "1e+06", and of two equal keys the later value stays.
  ExpectResults({
      {"[12, .5, 2e-3, 010, 0x1p4, 1.]", List{12.0, 0.5, 0.002, 10.0, 16.0, 1.0}},
      {R"("a\t\x41\101\u00e9\"")", "a\tAAé\""},
      {R"('it\'s "x"\\')", "it's \"x\"\\"},
      {"`a\\n\r\nb`", "a\\n\nb"},
      {"/* note */ 1 + 1 // comment", 2.0},
      {"[, 1,, cv.name,]", List{1.0, "x"}},
      {R"({"a": 1, cv.name: 2, 1e6: 3, "a": 4,})", Object{{"a", 4.0}, {"x", 2.0}, {"1e+06", 3.0}}},
  });
}

TEST(ExpressionTest, Precedence) {
  // Some rows differ from other languages. Powers group from the left, (2 ** 3) ** 2 = 64, and a
  // leading minus binds tighter than a power, (-2) ** 2 = 4. Addition comes before the shift: 1 <<
  // (1 + 1) is 4, and 4 | 1 is 5.
  ExpectResults({
      {"2 ** 3 ** 2", 64.0},
      {"-2 ** 2", 4.0},
      {"1 + 2 * 3 - 7 % 3", 6.0},
      {"Two - 1 - 1", 0.0},
      {"6 & 3 == 2", true},
      {"1 << 1 + 1 | 1", 5.0},
      {"true || false && false", true},
      {"1--1", 2.0},
      {"!~0", false},
      {"x ?? 0 ? 1 : 2", 2.0},
      {"false ? 1 : true ? 2 : 3", 2.0},
  });
}

TEST(ExpressionTest, OperandsChooseTheForm) {
  // Two texts are ordered as texts, so "10" < "9", while a number on one side makes the comparison
  // numeric. "1" + "2" joins to "12", and adding 3 then gives 15. Bit operators cut off fractions:
  // 5.9 ^ 1 is 5 ^ 1 = 4. The operator in does not convert: Two returns an integer and is not
  // found among the floats of [2].
  ExpectResults({
      {R"("10" < "9")", true},
      {R"("10" < 9)", false},
      {R"(1 + "2")", 3.0},
      {R"("1" + "2")", "12"},
      // Texts joined at compile time, with what stands beside them.
      {R"("1" + "2" + 3 + "a" + "b")", "15ab"},
      {R"(1 + 2 + "a" + "b" + cv.name + "c")", "3abxc"},
      {R"("n" + 1000000)", "n1e+06"},
      {"true + 1", "true1"},
      {R"("1.0" == "1")", true},
      {R"("true" == "TRUE")", true},
      {R"("yes" == true)", false},
      {R"("NaN" == "NaN")", false},
      {"null == 0", true},
      {"[1, 2] != [1, 2]", false},
      {"span / 1000000000", 2.0},
      {"1 / 0", HUGE_VAL},
      {"[1 << 64, 1 << -1, -8 >> 99, 5.9 ^ 1, ~0]", List{0.0, 0.0, -1.0, 4.0, -1.0}},
      {R"([1 in [1, 2], "1" in [1], Two in [2]])", List{true, false, false}},
      {R"([12 =~ "^1", "abc" !~ "b", "x" =~ cv.name])", List{true, false, true}},
      {R"("2.5" && "TRUE")", true},
      {"null + 1", "invalid operation (null) + (float64)"},
      {"cv.name && true", "invalid operation (string) && (bool)"},
      {"1 in cv", "expected an array after in but got object"},
  });
}

TEST(ExpressionTest, OnlyTheNeededOperandIsEvaluated) {
  ExpectResults({
      {"false && x.y", false},
      {"true || x.y", true},
      {"0 && x.y", "unknown parameter x.y"},
      {R"("false" ? 1 : x.y)", 1.0},
      {"[] ? 1 : 2", 1.0},
      {"false ? 1", nullptr},
      {R"([0 ?? 5, "" ?? 5, "0" ?? x.y])", List{5.0, 5.0, "0"}},
  });
}

TEST(ExpressionTest, Variables) {
  // A missing last key gives null, but a step beyond that null fails and names the path up to
  // there. An index past the end gives the whole list for cv.list, yet fails for the list of texts
  // that Words returns.
  ExpectResults({
      {"名前", nullptr},
      {"cv.missing", nullptr},
      {"cv.missing.a.b", "unknown parameter cv.missing.a"},
      {"cv[cv.key]", "x"},
      {"cv.list[1]", 2.0},
      {"cv.list[5]", List{1.0, 2.0, 3.0}},
      {"Words('a b') |> _[1]", "b"},
      {"Words('a b') |> _[2]", "unknown parameter _.2"},
  });
}

TEST(ExpressionTest, Pipelines) {
  // In a stage, _ is the result of the stage before and __ the variables of that stage. In the
  // first row _ is 2, __._ is 1, and __.__ reaches the original variables; a plain cv is null, as
  // a stage does not inherit them. The third row stays 1 because the pipeline belongs to the
  // branch after the colon.
  ExpectResults({
      {"1 |> _ + 1 |> [_, __._, __.__.cv.name, cv]", List{2.0, 1.0, "x", nullptr}},
      {"x ?? 2 |> $._ * 2", 4.0},
      {"true ? 1 : 2 |> _ + 10", 1.0},
      {"[1 |> _ + 1, _]", List{2.0, nullptr}},
  });
}

TEST(ExpressionTest, Functions) {
  ExpectResults({
      {"[Two, Two()]", List{2, 2}},
      {"[Scale('1.5'), Scale(2, 3.9, 'ignored'), Scale(2, null)]", List{15.0, 6.0, 0.0}},
      {"Count(1, 2, 3)", 2U},
      {"Halve('abcd')", "ab"},
      {"Halve('')", "nothing to halve"},
      {"Halve(1)", "expected type string for parameter 0 but got float64"},
      {"Two(1)", "invalid number of parameters"},
      {"Count()", "invalid number of parameters"},
      {"[Named(cv.list[0]), Named(cv ?? 1), 1 |> Named(__.cv), 1 |> Named(_)]",
       List{"cv/list/0", "", "cv", ""}},
  });
  EXPECT_THAT(ErrorText(Evaluate("Throw")), HasSubstr("thrown"));
}

// A long text handed to a function was copied for it, though the function only reads it.
TEST(ExpressionTest, AFunctionReadsALongTextWithoutACopy) {
  constexpr size_t kMiB = size_t{1} << 20;
  const Object variables{{"text", std::string(8 * kMiB, 'x')}, {"number", 1.5}};
  const Expression size = MUST(TestLanguage().Compile("[Size(text), Size(number)]"));
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  {
    // Only the evaluation is charged, not the building of the variables. One copy of the 8 MiB
    // text would push the peak far over the limit of 1 MiB. Size(number) takes the other way,
    // through the converted text "1.5", hence 3.
    const MemoryAccount::Scope charged(account);
    EXPECT_EQ(MUST(size.Eval({}, variables)), (List{8 * kMiB, 3U}));
  }
  EXPECT_LT(account->Peak(), kMiB);
}

TEST(ExpressionTest, TheEndOfTheContextFailsAWaitingFunctionEvenInAFilter) {
  // The second expression waits inside a filter, which must pass the failure on rather than treat
  // the element as no match.
  for (const char* text : {"Wait", "$.cv.list[?(Wait)]"}) {
    EXPECT_TRUE(Evaluate(text, Context().WithTimeout(1ms)).Is(kErrDeadlineExceeded)) << text;
  }
}

TEST(ExpressionTest, DateReadsInTheLocalZone) {
  // Tokyo is nine hours ahead of UTC, so 09:01 there is second 60. An offset in the text wins over
  // the local zone: 02:00 at +0100 is 01:00 UTC, or 3600.
  const ScopedLocalZone zone("Asia/Tokyo");
  ExpectResults({
      {"date('1970-01-01 09:01')", Time::FromUnix(60)},
      {"date('Thu Jan  1 09:00:05 1970')", Time::FromUnix(5)},
      {"date('1970-01-01T02+0100')", Time::FromUnix(3600)},
      {"date('1970-01-01T00:00:07Z')", Time::FromUnix(7)},
      {"date('soon')", "date() could not parse soon"},
      {"date(1)", "date() expects exactly one string argument"},
  });
}

TEST(ExpressionTest, ConditionsConvertStrictly) {
  for (const Value& value : List{true, "true", "TRUE", 1, "2.5"}) EXPECT_TRUE(MUST(ToTruth(value)));
  for (const Value& value : List{false, nullptr, "FALSE", 0.0, "0"}) {
    EXPECT_FALSE(MUST(ToTruth(value)));
  }
  // Only the spellings in all small or all capital letters count, and an empty text or list is an
  // error, not false.
  for (const Value& value : List{"True", "", List(), Object(), Blob{"1"}}) {
    EXPECT_FALSE(ToTruth(value));
  }
  EXPECT_EQ(ErrorText(MUST(TestLanguage().Compile("'yes'")).EvalBool({}, {})),
            "expected bool but got yes (string)");
}

TEST(ExpressionTest, MalformedTextDoesNotCompile) {
  // The number rows fail in different ways: 1_000 splits into a number and the name _000, while
  // 0x10 is read whole but refused for lack of an exponent. 'a' - 1 and the bad pattern fail here
  // already because their operands are constants.
  for (const char* text :
       {"",     "1 2",      "1 +",    "0x10",       "1_000",    "0b1",        "1e999",   "'a' - 1",
        "-'a'", "x =~ '('", "(1",     "[1 2]",      "a = 1",    "Missing(1)", "Two(1,)", "/* 1",
        "#0",   "{'a': #}", "{#: 1}", "$[1:2:3:4]", "$[1,2:3]", "$.."}) {
    EXPECT_FALSE(TestLanguage().Compile(text)) << text;
  }
  for (const char* text : {R"("\q")", "\"a\nb\"", "'a", R"('\"')", R"("\'")", "`a"}) {
    EXPECT_THAT(ErrorText(Evaluate(text)), testing::StartsWith("could not parse string: ")) << text;
  }
  // Columns count characters, not bytes: the two bytes of é take one column, which puts the
  // parenthesis at 4 rather than 5.
  EXPECT_EQ(ErrorText(Evaluate("1 +\n é )")),
            R"m(unexpected ")", expected an operator (line 2, column 4))m");
}

TEST(ExpressionTest, DeepNestingIsRefusedAndLongChainsAreNot) {
  // Each text is unfinished as well, so the depth limit has to be reported before the parser gets
  // to the missing end.
  for (const char* piece : {"(", "[", "-", "1 |> ", "1 ? ", "{1:", "$[", "a["}) {
    EXPECT_THAT(ErrorText(Evaluate(Repeat(piece, 100'000))), HasSubstr("too deeply")) << piece;
  }
  // A chain grouped from the left does not count as nesting: 50,000 times 2 is 100,000.
  EXPECT_EQ(MUST(Evaluate("0" + Repeat(" + Two", 50'000))), Value(100'000.0));
}

}  // namespace
}  // namespace velmor::expression
