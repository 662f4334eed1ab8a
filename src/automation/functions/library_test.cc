/*
 * Evaluates short expressions in the language that Library() makes and compares what comes out.
 * The fixture compiles and evaluates each text, and its helpers hold the outcome against an
 * expected value, a printed form or part of an error message. Tests of times without a zone of
 * their own rest on the local zone that the fixture fixes. Tests of memory open an account,
 * evaluate while a scope charges it, and read its peak after the scope has closed. Two more tests
 * bound the time that long inputs may take.
 */
#include "automation/functions/library.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>

#include "base/environment_testing.h"
#include "base/memory_account.h"
#include "support/expect.h"
#include "value/expression/expression.h"

namespace velmor::functions {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// GoogleTest makes a new fixture for each test, so no test sees another's language or zone.
class LibraryTest : public testing::Test {
 protected:
  // Failing to compile and failing to evaluate both come back as an error, so callers need not
  // tell them apart. The one variable, `family`, is a single visible character made of five code
  // points: three people and two joiners.
  Result<Value> Eval(std::string_view text) const {
    return TRY(language_.Compile(text)).Eval(Context(), Object{{"family", "👨‍👩‍👧"}});
  }

  // The kind of each result counts too: 1 is an integer, 1.0 a double.
  void Check(std::initializer_list<std::pair<std::string_view, Value>> cases) const {
    for (const auto& [text, expected] : cases) {
      const Result<Value> result = Eval(text);
      // A failed evaluation is compared as its error text, so the mismatch prints the message
      // instead of hiding it.
      EXPECT_EQ(result.value_or(ErrorText(result)), expected) << text;
    }
  }

  // Compares the results as texts, which shows the zone of a time and the digits of a decimal.
  void CheckTexts(std::initializer_list<std::pair<std::string_view, std::string>> cases) const {
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(val::String(MUST(Eval(text))), expected) << text;
    }
  }

  void CheckErrors(std::initializer_list<std::pair<std::string_view, std::string>> cases) const {
    for (const auto& [text, error] : cases) {
      EXPECT_THAT(ErrorText(Eval(text)), HasSubstr(error)) << text;
    }
  }

  // Evaluates `text` for a request whose share of memory is 8 MiB, expects it refused for passing
  // that share, and gives the most the request held meanwhile.
  size_t PeakOfARefusalPastAnEightMiBShare(std::string_view text) const {
    constexpr size_t kMiB = size_t{1} << 20;
    // The first number is the size of the whole room, the second the share of one request. With
    // 256 MiB in the room, it is the share of 8 MiB that runs out first.
    MemoryRoom room(256 * kMiB, 8 * kMiB);
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      // The scope must close before the peak is read, and compiling the text happens inside it
      // too.
      const MemoryAccount::Scope charged(account);
      EXPECT_THAT(ErrorText(Eval(text)), HasSubstr("more than its share of memory")) << text;
    }
    return account->Peak();
  }

  const expression::Language language_{Library()};
  // Tokyo is nine hours ahead of UTC and has no summer time, so expected local times hold on
  // whatever machine and date the tests run.
  const ScopedLocalZone local_zone_{"Asia/Tokyo"};
};

// A number loses its fraction on the way to an integer, -1.9 giving -1, but the text '1.5' is no
// integer and gives 0. ToJSON parses a text and wraps a bare number in a list: '5' gives 5.0, 5
// gives [5.0], and a text that is not JSON gives an empty list. The raw string literal leaves
// `\x82\xa0` for the expression language to unescape; the two bytes are one Shift JIS character.
TEST_F(LibraryTest, Converts) {
  Check({
      {"[ToBool('T'), ToBool('yes'), ToBool(2)]", List{true, false, true}},
      {"[ToInt('1.5'), ToInt(-1.9), ToFloat('abc'), ToFloat('2.5')]", List{0, -1, 0.0, 2.5}},
      {"ToDecimal('0.5')", *Decimal::Parse("0.5")},
      {"[ToString(1e21), ToString(null)]", List{"1000000000000000000000", ""}},
      {"ToString({'a': '<b>'})", R"({"a":"<b>"})"},
      {R"(ToString(ToBinary("\x82\xa0"), "shift_jis"))", "あ"},
      {"ToString(ToBinary('a'), 'latin9')", ""},
      {"ToBinary([1])", Blob{"[1]"}},
      {"[ToJSON('5'), ToJSON(5), ToJSON('not json')]", List{5.0, List{5.0}, List{}}},
  });
}

// A plus sign stays itself in a path but means a space in a query. HMAC takes the data, the key
// and the algorithm, whose case does not matter. Its fourth argument asks for raw bytes rather
// than hex digits, which is why `%.4x` prints the first four bytes and Left(..., 8) cuts the same
// length from the hex form. A false second argument of BASE64 leaves out the padding.
TEST_F(LibraryTest, EscapesDigestsAndEncodes) {
  Check({
      {"URLPathEscape('a b/c$&+:=@,;?')", "a%20b%2Fc$&+:=@%2C%3B%3F"},
      {"URLQueryEscape('a b/c&~')", "a+b%2Fc%26~"},
      {"[URLPathUnescape('a+%41'), URLQueryUnescape('a+%41')]", List{"a+A", "a A"}},
      {"MD5(null)", "d41d8cd98f00b204e9800998ecf8427e"},
      {"SHA1('abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"Left(SHA256('abc'), 16)", "ba7816bf8f01cfea"},
      {"HMAC('what do ya want for nothing?', 'Jefe', 'md5')", "750c783e6ab0b503eaa86e310a5db738"},
      {"Left(HMAC('what do ya want for nothing?', 'Jefe', 'SHA1'), 8)", "effcdf6a"},
      {"Sprintf('%.4x', HMAC('what do ya want for nothing?', 'Jefe', 'Sha256', true))", "5bdcc146"},
      {"[BASE64('~~~a'), BASE64('a', false), BASE64URL('~~~a')]",
       List{"fn5+YQ==", "YQ", "fn5-YQ=="}},
      {"[DecodeBASE64('YQ=='), DecodeBASE64URL('fn5-YQ', false)]", List{Blob{"a"}, Blob{"~~~a"}}},
  });
  // Decoding is strict about padding in both directions: the default form needs it, and the form
  // without padding refuses it.
  CheckErrors({
      {"URLPathUnescape('%zz')", "invalid URL escape"},
      {"HMAC('a', 'k', 'sha512')", "unsupported algorithm: SHA512 (supported: SHA256, SHA1, MD5)"},
      {"HMAC('a', 'k', 1)", "expected type string"},
      {"DecodeBASE64('YQ')", "illegal base64"},
      {"DecodeBASE64('YQ==', false)", "illegal base64"},
  });
}

// 20:30:05 UTC on 31 December is 05:30:05 on 1 January in Tokyo, so a missing zone means the local
// one. A null zone means UTC, which makes the day of the year 365 and not 1, while an unknown name
// falls back to local time and gives hour 5. A text without an offset is read in the zone that is
// passed, so 09:00 stays 9 for Paris. A difference too large to hold ends at the smallest
// duration.
TEST_F(LibraryTest, ReadsThePartsOfATimeInAZone) {
  Check({
      {"'2023-12-31T20:30:05Z' |> [Year(_), Month(_), Day(_), Hour(_), Minute(_), Second(_)]",
       List{2024, 1, 1, 5, 30, 5}},
      {"'2023-12-31T20:30:05Z' |> [Weekday(_, 'UTC'), YearDay(_, null), Hour(_, 'Mars/Base')]",
       List{0, 365, 5}},
      {"Hour('2024-01-01T09:00:00', 'Europe/Paris')", 9},
      {"'1970-01-01T00:00:01.5Z' |> [UnixTime(_), UnixMilli(_), UnixMicro(_), UnixNano(_)]",
       List{1, 1500, 1'500'000, 1'500'000'000}},
      {"[Timezone(Now()), Timezone(0), Timezone(Now('Asia/Tokyo'))]",
       List{"Local", "UTC", "Asia/Tokyo"}},
      {"Timezone('2024-01-01T00:00:00+02:00')", ""},
      {"DiffDateTime(90, 0)", Duration(90s)},
      {"DiffDateTime(0, 1e11)", Duration::min()},
  });
}

// The To functions keep the instant and change the clock reading; the Adjust functions keep the
// reading and change the instant. Weeks begin on Monday, so Sunday 1 September goes back to 26
// August. Hours are cut in absolute time: 10:45+05:30 is 05:15 UTC, cut to 05:00 UTC, which reads
// 10:30. An unknown unit gives the zero time. A bare number is a duration in milliseconds. A month
// after 31 January 2024 is 31 February, which runs on to 2 March.
TEST_F(LibraryTest, MovesRoundsAndFormatsTimes) {
  CheckTexts({
      {"ToDate(0)", "1970-01-01T09:00:00+09:00"},
      {"ToDate('2024-07-01T12:00:00', 'Europe/Paris')", "2024-07-01T12:00:00+02:00"},
      {"ToLocal(0)", "1970-01-01T09:00:00+09:00"},
      {"ToUTC('1970-01-01T09:00:00')", "1970-01-01T00:00:00Z"},
      {"AdjustLocal(0)", "1970-01-01T00:00:00+09:00"},
      {"AdjustUTC('2024-01-01T10:00:00.5+02:00')", "2024-01-01T10:00:00.5Z"},
      {"AdjustTimezone(0, 'America/New_York')", "1970-01-01T00:00:00-05:00"},
      {"RoundTime('2024-09-01T12:00:00Z', 'WEEK')", "2024-08-26T00:00:00Z"},
      {"RoundTime('2024-09-02T12:00:00Z', 'week')", "2024-09-02T00:00:00Z"},
      {"RoundTime('2024-09-15T01:00:00', 'year')", "2024-01-01T00:00:00+09:00"},
      {"RoundTime('2024-09-15T01:00:00', 'month')", "2024-09-01T00:00:00+09:00"},
      {"RoundTime('2024-09-15T01:00:00', 'day')", "2024-09-15T00:00:00+09:00"},
      {"RoundTime('2024-09-15T10:45:00+05:30', 'hour')", "2024-09-15T10:30:00+05:30"},
      {"RoundTime(119, 'minute')", "1970-01-01T00:01:00Z"},
      {"RoundTime(119, 'quarter')", "0001-01-01T00:00:00Z"},
      {"AddDuration(0, 1.5)", "1970-01-01T00:00:00.0015Z"},
      {"AddDuration(0, ToInt(1000))", "1970-01-01T00:00:01Z"},
      {"AddDuration(0, '-1.5h')", "1969-12-31T22:30:00Z"},
      {"AddDate('2024-01-31T00:00:00Z', 0, 1, 0)", "2024-03-02T00:00:00Z"},
      {"DateFormat(ToTimezone(0, 'Asia/Tokyo'), '02.01.2006 3PM MST')", "01.01.1970 9AM JST"},
      {"DateParse('2006/1/2', '2024/3/9')", "2024-03-09T00:00:00+09:00"},
      {"DateParse('2006/1/2', '2024/3/9', '')", "2024-03-09T00:00:00Z"},
  });
  // A duration given as text needs a unit, although the number 1000 does not. 1e13 milliseconds
  // are 1e19 nanoseconds, more than a signed 64-bit integer can count.
  CheckErrors({
      {"ToTimezone(0, 'Mars/Base')", "unknown time zone"},
      {"AdjustTimezone(0, '../../etc/passwd')", "time"},
      {"AddDuration(0, '1000')", "missing unit"},
      {"AddDuration(0, 1e13)", "invalid duration"},
      {"DateParse('2006', 'soon')", "soon"},
  });
}

// A time made past either end of the four-digit years would be written as a text that reads back
// as the zero time, so making one fails; the last and first instants themselves are kept.
TEST_F(LibraryTest, MakesNoTimeBeyondTheFourDigitYears) {
  // The limit is exact to the millisecond here: 999 ms after the last whole second still fits, and
  // 1000 ms, refused below, does not.
  CheckTexts({
      {"AddDate('9999-12-30T12:00:00Z', 0, 0, 1)", "9999-12-31T12:00:00Z"},
      {"AddDuration('9999-12-31T23:59:59Z', 999)", "9999-12-31T23:59:59.999Z"},
      {"AddDate('0001-01-02T00:00:00Z', 0, 0, -1)", "0001-01-01T00:00:00Z"},
      {"AddDuration('0001-01-01T00:00:01Z', '-1s')", "0001-01-01T00:00:00Z"},
      {"ToTimezone('9999-12-31T14:00:00Z', 'Asia/Tokyo')", "9999-12-31T23:00:00+09:00"},
      {"ToDate(AddDate('9999-11-30T12:00:00Z', 0, 1, 0), '')", "9999-12-30T12:00:00Z"},
  });
  // A time has to fit both on its own clock and in UTC. 15:00 UTC on the last day is already the
  // year 10000 in Tokyo, and 23:59:59-09:00 reads as 9999 but is past the end in UTC. At the other
  // end, 02:00 in Tokyo on the first day is 17:00 UTC on the day before. The huge count of years
  // must be refused, not overflow.
  CheckErrors({
      {"AddDate('9999-12-31T12:00:00Z', 0, 0, 1)", "time out of range"},
      {"AddDuration('9999-12-31T23:59:59Z', 1000)", "time out of range"},
      {"AddDate('0001-01-01T00:00:00Z', 0, 0, -1)", "time out of range"},
      {"AddDuration('0001-01-01T00:00:00Z', '-1ns')", "time out of range"},
      {"AddDate(0, 9223372036854775807, 0, 0)", "time out of range"},
      {"ToTimezone('9999-12-31T15:00:00Z', 'Asia/Tokyo')", "time out of range"},
      {"AdjustTimezone('0001-01-01T02:00:00Z', 'Asia/Tokyo')", "time out of range"},
      {"ToUTC('9999-12-31T23:59:59-09:00')", "time out of range"},
      {"ToUTC('0001-01-01T00:00:00+09:00')", "time out of range"},
      {"ToLocal('9999-12-31T20:00:00Z')", "time out of range"},
      {"AdjustLocal('0001-01-01T02:00:00Z')", "time out of range"},
      {"RoundTime('0001-01-01T00:30:00+09:00', 'day')", "time out of range"},
      {"DateParse('2006-01-02T15:04:05Z07:00', '9999-12-31T23:59:59-09:00')", "time out of range"},
      {"DateParse('2006-01-02', '0001-01-01', 'Asia/Tokyo')", "time out of range"},
  });
}

// Numbers come back from both query languages as doubles, even where the input was an integer.
// Arguments after the program become $a, $b and so on, so `$a + $b` with 2 and 3 gives 5. A
// program without results gives null. JQSet makes the missing objects on its path, and a time
// reaches jq as its text.
TEST_F(LibraryTest, QueriesJson) {
  Check({
      {R"([JSONPath('$.a', '{"a": 3}'), JSONPath('$[0]', 7)])", List{3.0, 7.0}},
      {"[JQ({'a': 1}, '.a'), JQ(1, 'empty'), JQ(1, '$a + $b', 2, 3)]", List{1.0, nullptr, 5.0}},
      {"[JQAll([1, 2], '.[]'), JQAll([], '.[]')]", List{List{1.0, 2.0}, nullptr}},
      {"JQSet({'a': 1}, '.b.c', ToUTC(0))",
       Object{{"a", 1.0}, {"b", Object{{"c", "1970-01-01T00:00:00Z"}}}}},
      {"JQDel({'a': 1, 'b': 2}, '.a')", Object{{"b", 2.0}}},
  });
  // One extra argument defines $a alone, so $c is unknown when the program is compiled.
  CheckErrors({{"JSONPath('$.b', {'a': 1})", "b"}, {"JQ(1, '$c', 2)", "jq compile error: "}});
}

// Halves round away from zero. The odd last digits are intended: 3 * 0.1 in doubles is
// 0.30000000000000004, where 3 / 10 would be 0.3. Max and Min let the infinity on their own side
// win over NaN, but otherwise NaN wins, and they order -0 below 0. Add, Sub, Mul and Div work in
// decimals, so '0.1' and '0.2' make 0.3 exactly, and Abs and Sqrt keep a decimal a decimal. A bare
// `Random` is a call, so its two uses draw two numbers.
TEST_F(LibraryTest, Calculates) {
  Check({
      {"[IFS(false, 1, true, 2), IFS(false, 1), IFS(true), NOT('x')]", List{2.0, false, 0, true}},
      {"[Round(2.5), Round(-2.5), Round(1234.5678, -2), Round(1.005, 2), Round(0.3, 1)]",
       List{3.0, -3.0, 1200.0, 1.0, 0.30000000000000004}},
      {"[Trunc(-1.7), Trunc(1.99, 1), Ceil(-1.5), Floor(-1.5)]",
       List{-1.0, 1.9000000000000001, -1.0, -2.0}},
      {"[Max(1, '3', 2), Min(1, -3, 2), Max(NaN, Inf(1)), Min(Inf(-1), NaN)]",
       List{3.0, -3.0, HUGE_VAL, -HUGE_VAL}},
      {"[IsNaN(Max(1, NaN)), IsNaN(Sqrt(-1)), IsNaN(Round(1, -1e30))]", List{true, true, true}},
      {"[Signbit(Max(-0, 0)), Signbit(Min(0, -0))]", List{false, true}},
      {"[IsInf(Inf(0), 1), IsInf(Inf(-1), 0), IsInf(Inf(-1), 1)]", List{true, true, false}},
      {"[Abs('-2'), Pow(2, 10), Hypot(3, 4), Copysign(2, -1), Degrees(Atan2(1, 0))]",
       List{2.0, 1024.0, 5.0, -2.0, 90.0}},
      {"[Log10(1000), Log2(8), Radians(180) == PI]", List{3.0, 3.0, true}},
      {"[FtoC(212), CtoF(-40), GtoLBM(453.59237), LBMtoG(2), GtoOZM(28.349523125), OZMtoG(2)]",
       List{100.0, -40.0, 1.0, 907.18474, 1.0, 56.69904625}},
      {"[MtoIN(0.0254), INtoM(2), MtoFT(0.3048), FTtoM(2), MtoMI(1609.344), MItoM(2)]",
       List{1.0, 0.0508, 1.0, 0.6096, 1.0, 3218.688}},
      {"Sprintf('%v', [Add('0.1', '0.2'), Sub(1, 3), Mul(2, 3), Div(-1, 0)])", "[0.3 -2 6 -Inf]"},
      {"[Abs(Sub(1, 3)), Sqrt(ToDecimal(4))]", List{Decimal(2.0), Decimal(2.0)}},
      {"[Random(1), CryptoRandom(1), Floor(Random), Random != Random]", List{0.0, 0, 0.0, true}},
  });
  // The bound must be at least 1, since the results lie from 0 up to but not including it.
  CheckErrors({{"Random(0)", "invalid argument: 0"}, {"CryptoRandom(-1)", "invalid argument"}});
  // Dividing zero by zero fails, whereas Div(-1, 0) above gives minus infinity.
  EXPECT_FALSE(Eval("Div(0, 0)"));
  EXPECT_FALSE(Eval("Sqrt(ToDecimal(-1))"));
}

// No two expected values lie within the tolerance of each other, so a name bound to the wrong
// function shows. The closest are Sin with 0.479426 and Erfc with 0.479500.
TEST_F(LibraryTest, EachFunctionOfOneDoubleIsItsNamesake) {
  const std::pair<std::string_view, double> at_one_half[] = {
      {"Acos", 1.047198},  {"Asin", 0.523599}, {"Asinh", 0.481212}, {"Atan", 0.463648},
      {"Atanh", 0.549306}, {"Cbrt", 0.793701}, {"Cos", 0.877583},   {"Cosh", 1.127626},
      {"Erf", 0.520500},   {"Erfc", 0.479500}, {"Exp", 1.648721},   {"Exp2", 1.414214},
      {"Expm1", 0.648721}, {"Log", -0.693147}, {"Log1p", 0.405465}, {"Sin", 0.479426},
      {"Sinh", 0.521095},  {"Tan", 0.546302},  {"Tanh", 0.462117},  {"Sqrt", 0.707107},
  };
  for (const auto& [name, expected] : at_one_half) {
    // The table is rounded to six decimals, hence the tolerance.
    EXPECT_NEAR(val::Float(MUST(Eval(fmt::format("{}(0.5)", name)))), expected, 1e-6) << name;
  }
  // Acosh is undefined below 1, so it cannot be tried at one half with the others.
  EXPECT_NEAR(val::Float(MUST(Eval("Acosh(2)"))), 1.316958, 1e-6);
  // Exact where the C library is not.
  Check({{"[Cbrt(27), Cbrt(-27), Cbrt(-0), Cbrt(Inf(1))]", List{3.0, -3.0, -0.0, HUGE_VAL}}});
}

// A group that took no part in the match gives an empty text, and no match at all gives an empty
// list. In 'baab', `a*` matches emptily at 0, then "aa", then emptily at the end; the empty match
// directly after "aa" is dropped. In the replacement, `$$` is a dollar sign and `$1x` names a
// group "1x", not group 1 followed by an x. There is no such group, so "me" and "$" remain,
// followed by the unmatched x.
TEST_F(LibraryTest, MatchesPatterns) {
  Check({
      {"[RegexMatch('(?i)^A', 'ab'), RegexFind('b+', 'abbc'), RegexFind('x', 'a')]",
       List{true, "bb", ""}},
      {"RegexFindSubmatch('(a)(x)?', 'ab')", TextList{"a", "a", ""}},
      {"RegexFindSubmatch('x', 'ab')", TextList{}},
      {"RegexFindAll('a*', 'baab')", TextList{"", "aa", ""}},
      {"[RegexFindAll('.', 'abc', 2), RegexFindAll('.', 'abc', 0)]",
       List{TextList{"a", "b"}, TextList{}}},
      {"RegexReplace('(?P<user>[a-z]+)@', 'me@x', '${user}$$$1x')", "me$x"},
  });
  CheckErrors({{"RegexMatch('(', '')", "error parsing regexp"}});
}

// Len and the index functions count bytes: é takes two, so 'héllo' has 6 and the first a of 'éaa'
// is at 2. An empty search text matches around whole characters, never inside é. Join takes its
// separator last, flattens lists and keeps null as an empty item. Trim without a set removes
// spaces but leaves the tab, and with one treats it as single characters, while TrimPrefix and
// TrimSuffix remove one occurrence. A plain 3 is a double, which `%d` reports instead of printing.
TEST_F(LibraryTest, SearchesAndChangesTexts) {
  Check({
      {"[Len('héllo'), Len([1, 2]), Len({'a': 1}), Len(null), Len(1.5)]", List{6, 2, 1, 0, 3}},
      {"[Contains('ab', ''), HasPrefix('ab', 'b'), HasSuffix('ab', 'b')]", List{true, false, true}},
      {"[FirstIndex('éaa', 'a'), LastIndex('éaa', 'a'), LastIndex('ab', ''), FirstIndex('', 'x')]",
       List{2, 3, 2, -1}},
      {"Join(['x', 1], null, 'z', ',')", "x,1,,z"},
      {"[Repeat('ab', 2), Repeat('', 1e18)]", List{"abab", ""}},
      {"[Replace('aaa', 'a', 'b'), Replace('aaa', 'a', 'b', 2), Replace('a', 'a', 'b', 0)]",
       List{"bbb", "bba", "a"}},
      {"[Replace('éa', '', '-'), Replace('éa', '', '-', 2)]", List{"-é-a-", "-é-a"}},
      {"[Split('a,b,c', ',', 2), Split('a,b', ',', 0), Split('éa', ''), Split('', ',')]",
       List{TextList{"a", "b,c"}, TextList{}, TextList{"é", "a"}, TextList{""}}},
      {"[ToUpper('éß'), ToLower('ÉA')]", List{"Éß", "éa"}},
      {R"([Trim(' \ta '), TrimLeft('éèaé', 'èé'), TrimRight('éaè', 'é'), Trim('xx', 'x')])",
       List{"\ta", "aé", "éaè", ""}},
      {"[TrimPrefix('aab', 'a'), TrimSuffix('abb', 'b')]", List{"ab", "ab"}},
      {"Sprintf('%03d %.1f %d', ToInt(7), 2, 3)", "007 2.0 %!d(float64=3)"},
      {"[PathBase('a/b/'), PathDir('a/b/'), FilepathExt('a/b.tar.gz'), PathExt('a.b/c')]",
       List{"b", "a/b", ".gz", ""}},
      {"[PathJoin('a', '', '../b'), FilepathJoin(), PathJoin('/', '..', 'a')]",
       List{"b", "", "/a"}},
      {"[FilepathBase(''), FilepathBase('///'), PathBase('/a//'), PathExt('a/.b')]",
       List{".", "/", "a", ".b"}},
      {"[FilepathDir('a'), PathDir('/a'), FilepathDir(''), PathDir('a//b/./c/../d')]",
       List{".", "/", ".", "a/b"}},
  });
  // The size of the result is what counts, not the number of repetitions: 1e18 copies of an empty
  // text are accepted above.
  CheckErrors({
      {"Join('a')", "invalid arguments"},
      {"Repeat('a', -1)", "negative Repeat count: -1"},
      {"Repeat('ab', 1e18)", "too large Repeat count"},
  });
}

// A replacement or a join is bounded as Repeat is: each of these made 2 GiB of text from texts of
// 64 kB.
TEST_F(LibraryTest, ReplacementsThatMultiplyATextAreRefused) {
  CheckErrors({
      {"Replace(Repeat('a', 65536), '', Repeat('b', 32768))", "too large Replace result"},
      {"Replace(Repeat('a', 65536), 'a', Repeat('b', 32768))", "too large Replace result"},
      {"RegexReplace('', Repeat('a', 65536), Repeat('b', 32768))", "too large RegexReplace result"},
      {"RegexReplace('a', Repeat('a', 65536), Repeat('$0', 16384))",
       "too large RegexReplace result"},
      {"Join(Split(Repeat('a', 65536), ''), Repeat('b', 32768))", "too large Join result"},
  });
  // Inserting at the 1001 places around 1000 characters adds 1,001,000 to the original 1000. Join
  // has 999 separators of 1000 characters and the 1000 pieces themselves.
  Check({
      {"Len(Replace(Repeat('a', 1000), '', Repeat('b', 1000)))", 1'002'000},
      {"Len(RegexReplace('a', Repeat('a', 1000), Repeat('$0', 1000)))", 1'000'000},
      {"Len(Join(Split(Repeat('a', 1000), ''), Repeat('b', 1000)))", 1'000'000},
  });
}

// Each match of an empty pattern, and each piece of a text split between its characters, costs far
// more than the byte it stands for, so the work itself must stop once the request has spent its
// share of memory, not only the next function after it.
TEST_F(LibraryTest, MakingOneItemPerCharacterStopsAtTheRequestsShareOfMemory) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (const std::string_view text :
       {"RegexFindAll('', Repeat('a', 4194304))", "Split(Repeat('a', 4194304), '')"}) {
    // The repeated text is 4 MiB and fits in the share, so it is the making of the list that gets
    // refused. The bound is looser than the share because the work is stopped after passing it,
    // not before.
    EXPECT_LT(PeakOfARefusalPastAnEightMiBShare(text), 48 * kMiB) << text;
  }
}

// A text that is measured before it is made is refused when it would pass what the request may
// still hold, not made first: Repeat of a gigabyte took the action manager to 981 MB.
TEST_F(LibraryTest, ATextMeasuredBeforeItIsMadeIsWeighedAgainstTheRequestsShareOfMemory) {
  constexpr size_t kMiB = size_t{1} << 20;
  // The results would be 32 MiB, 16 MiB and nearly 32 MiB, while the texts they are made from fit
  // in the share.
  for (const std::string_view text :
       {"Repeat('ab', 16777216)", "Replace('aaaaaaaa', 'a', Repeat('b', 2097152))",
        "Join(Split(Repeat('a', 1024), ''), Repeat('b', 32768))"}) {
    // Staying below the share itself shows that the result was never allocated.
    EXPECT_LT(PeakOfARefusalPastAnEightMiBShare(text), 8 * kMiB) << text;
  }
}

// These functions count code points or clusters, not bytes. Mid counts from 1 and takes 0 as 1, so
// Mid(_, 2, 3) is "bcd", but GraphemeMid counts from 0 and gives "cde". Substring raises negative
// positions to 0 and swaps a start beyond its end: 4 and 1 give "bcd". Slice counts negative
// positions from the end and gives nothing when the start is past the end.
TEST_F(LibraryTest, CutsByCharactersAndByClusters) {
  // A negative count is empty for Left and Right, but makes GraphemeLeft and GraphemeRight leave
  // out that many clusters at the opposite end. GraphemeIndex matches whole clusters, so the woman
  // inside `family` is not found. It takes a negative start as 0 and finds no empty part.
  Check({
      {"'héllo' |> [RuneCount(_), Left(_, 2), Left(_, -1), Right(_, 4), Right(_, 9), Right(_, -1)]",
       List{5, "hé", "", "éllo", "héllo", ""}},
      {"'abcdef' |> [Mid(_, 0, 2), Mid(_, 2, 3), Mid(_, 5, 1e30), Mid(_, 1, -1)]",
       List{"ab", "bcd", "ef", ""}},
      {"'abcdef' |> [Substring(_, 4, 1), Substring(_, -3), Substring(_, 9), Substring(_, 2, -1)]",
       List{"bcd", "abcdef", "", "ab"}},
      {"'abcdef' |> [Slice(_, -2), Slice(_, 1, -1), Slice(_, 4, 2), Slice(null)]",
       List{"ef", "bcde", "", ""}},
      {"[Slice([1, 2, 3, 4], 1, 3), Slice(Split('a,b', ','), -1)]",
       List{List{2.0, 3.0}, TextList{"b"}}},
      {"[GraphemeCount(family), RuneCount(family), GraphemeLeft(family + 'a', 1) == family]",
       List{1, 5, true}},
      {"'abcdef' |> [GraphemeLeft(_, -2), GraphemeRight(_, 2), GraphemeRight(_, -2)]",
       List{"abcd", "ef", "cdef"}},
      {"'abc' |> [GraphemeRight(_, 1e30), GraphemeRight(_, -1e30), GraphemeRight(_, 0)]",
       List{"abc", "", ""}},
      {"'abcdef' |> [GraphemeMid(_, 2, 3), GraphemeMid(_, -2, 1), GraphemeSubstring(_, 4, 1)]",
       List{"cde", "e", "bcd"}},
      {"'abcdef' |> [GraphemeSlice(_, -3, -1), GraphemeSlice(_, -3, 5), GraphemeSlice(_, 4, -3)]",
       List{"de", "de", ""}},
      {"[GraphemeIndex('abcabc', 'c', 3), GraphemeIndex('a', ''), GraphemeIndex('aab', 'ab', -1)]",
       List{5, -1, 1}},
      {"[GraphemeIndex(family + 'a', 'a'), GraphemeIndex(family, '👩')]", List{1, -1}},
  });
}

// A search that compared the part again from each cluster took 11 s over these 150 kB.
TEST_F(LibraryTest, GraphemeIndexIsLinearInTheText) {
  // The part agrees with the text for tens of thousands of clusters before it differs, at one
  // position after another. In the last case the match begins at 100000 - 60000 = 40000, counted
  // from the start of the text and not from the given 7.
  const auto started = std::chrono::steady_clock::now();
  Check({
      {"GraphemeIndex(Repeat('a', 100000), Repeat('a', 50000) + 'b')", -1},
      {"GraphemeIndex(Repeat('a', 100000) + 'b', Repeat('a', 50000) + 'b')", 50000},
      {"GraphemeIndex(Repeat('ab', 50000) + 'aab', Repeat('ab', 30000) + 'aab', 7)", 40000},
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Each character was looked for along the whole set: a trim of 200000 characters with a set of as
// many took 20 s of the processor.
TEST_F(LibraryTest, TrimIsLinearInTheTextAndTheSet) {
  // The character to be trimmed stands last in its set, so a scan along the set would pass 100000
  // others each time.
  const auto started = std::chrono::steady_clock::now();
  Check({
      {"Len(Trim(Repeat('a', 100000), Repeat('b', 100000) + 'a'))", 0},
      {"Len(TrimLeft(Repeat('é', 100000) + 'x', Repeat('b', 100000) + 'é'))", 1},
      {"Len(TrimRight('x' + Repeat('a', 100000), Repeat('b', 100000) + 'a'))", 1},
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(LibraryTest, UsesTheProcess) {
  const ScopedEnvironment variable("VELMOR_TEST_ROOM", "hall");
  Check({{"[Env('VELMOR_TEST_ROOM'), Env(''), Debug()]", List{"hall", "", nullptr}}});

  // Without a separator the 32 hex digits stand together, and the thirteenth is the version, 4.
  EXPECT_THAT(val::String(MUST(Eval("UUID"))), MatchesRegex("[0-9a-f]{12}4[0-9a-f]{19}"));
  EXPECT_THAT(val::String(MUST(Eval("UUID('-')"))), MatchesRegex(".{8}(-.{4}){3}-.{12}"));

  // Capturing must begin before the evaluation, because Debug prints while it runs. It writes one
  // line per argument with its kind, and returns the last argument.
  testing::internal::CaptureStdout();
  const Result<Value> last = Eval("Debug({'a': 1}, 'x')");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "map[a:1](object)\nx(string)\n");
  EXPECT_EQ(MUST(last), "x");
}

TEST_F(LibraryTest, HasEveryFunctionOnce) {
  size_t rows = 0;
  for (const expression::FunctionGroup& group : Library()) rows += group.size();
  // This number has to change whenever a function is added to a group or removed from one.
  EXPECT_EQ(rows, 160);
  EXPECT_EQ(language_.FunctionNames().size(), rows + 1);  // With `date`.
}

// A payload of many megabytes was copied to be measured, and a repetition grew as it was made:
// each costs no more than the text that it makes.
TEST_F(LibraryTest, MeasuringOrRepeatingALongTextCostsNoMoreThanItsResult) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string long_text(8 * kMiB, 'x');
  // Made before an account is open, so the long texts are not charged to the cases.
  const Object variables{{"text", long_text}, {"bytes", Blob{long_text}}};
  const struct {
    std::string_view expression;
    Value result;
    size_t peak;
  } cases[] = {
      {"Len(text)", int64_t{8} << 20, kMiB},
      {"Len(bytes)", int64_t{8} << 20, kMiB},
      {"FirstIndex(bytes, 'y')", -1, kMiB},
      {"Len(Repeat('ab', 4194304))", int64_t{8} << 20, 9 * kMiB},
  };
  // The share of 64 MiB is well above the peaks allowed, so the peak is what fails a case, not a
  // refusal.
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  for (const auto& test : cases) {
    // Compiled before the account opens, so that the peak shows the evaluation alone.
    const expression::Expression compiled = MUST(language_.Compile(test.expression));
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      const MemoryAccount::Scope charged(account);
      EXPECT_EQ(MUST(compiled.Eval(Context(), variables)), test.result) << test.expression;
    }
    EXPECT_LT(account->Peak(), test.peak) << test.expression;
  }
}

}  // namespace
}  // namespace velmor::functions
