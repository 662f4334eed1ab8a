#include "value/json.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/memory_account.h"
#include "base/sanitizers.h"
#include "base/text.h"
#include "support/expect.h"
#include "value/json_stream.h"
#include "value/record.h"

namespace velmor::json {
namespace {

TEST(JsonTest, ReadsEveryNumberAsADoubleUnlessAskedForIntegers) {
  EXPECT_EQ(MUST(Parse(R"( {"a":[1,-2.5e1,true,null],"b":{},"a2":"x","b":[]} )")),
            Value(Object{{"a", List{1.0, -25.0, true, nullptr}}, {"a2", "x"}, {"b", List()}}));
  EXPECT_EQ(MUST(Parse("[1,1.0,18446744073709551615]", {.integers = true})),
            Value(List{1, 1.0, UINT64_MAX}));
  EXPECT_FALSE(Parse("1e400"));
}

TEST(JsonTest, MendsBrokenUnicodeOnReading) {
  EXPECT_EQ(MUST(Parse("\"\\ud83d\\ude00 \\ud83d \\ude00 \xFF \\u0000\\\\ud83d\"")),
            Value(std::string("😀 \uFFFD \uFFFD \uFFFD ") + '\0' + "\\ud83d"));
}

TEST(JsonTest, TellsEmptyFromCutShortFromMalformed) {
  EXPECT_TRUE(DecodeFirst<Value>(" \n").Is(kErrEmpty));
  for (const char* text : {"{", R"({"a")", R"({"a":)", "[1,", "tru", "\"a", "\"\\u12", "-", "1."}) {
    EXPECT_TRUE(Parse(text).Is(kErrCutShort)) << text;
  }

  const struct {
    std::string_view text;
    size_t offset;
  } cases[] = {{"x", 1},        {"{a}", 2},         {"[1,]", 4},    {R"({"a" 1})", 6},
               {"[1 2]", 4},    {"nulx", 4},        {"01", 2},      {R"("a\q")", 4},
               {"\"a\nb\"", 3}, {R"({"a":1,})", 8}, {"{} {}", 4},   {{"1\0", 2}, 2},
               {"]", 1},        {",1", 1},          {{"\0", 1}, 1}, {"[1}", 3}};
  for (const auto& [text, offset] : cases) {
    const Result<Value> value = Parse(text);
    ASSERT_FALSE(value) << text;
    const auto* detail = value.error().As<SyntaxDetail>();
    ASSERT_NE(detail, nullptr) << text;
    EXPECT_EQ(detail->offset, offset) << text;
  }
}

TEST(JsonTest, NumbersTooLargeForADoubleAreValidJsonButNoValue) {
  const std::string digits(400, '7');
  for (const std::string& text : std::vector<std::string>{
           "1e400", "-2.5E+0999", R"([1e400,"1e400",{"a":-1e309}])", digits, "1.5e308"}) {
    EXPECT_TRUE(IsValid(text)) << text;
    EXPECT_EQ(MUST(Reformat(text, {})), text);
  }
  EXPECT_EQ(MUST(FirstValue("1e400 {")), "1e400");
  const Result<Value> huge = Parse("[1, 1e400]");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().As<SyntaxDetail>(), nullptr);

  // Written over only to be read, a huge number must not make malformed text valid.
  for (const std::string_view text : {"01e400", "1.e400", "1e400x", "[1e400,]", "-e400", "1e+"}) {
    EXPECT_FALSE(IsValid(text)) << text;
  }
  EXPECT_TRUE(Parse("[1e400 1]").error().As<SyntaxDetail>());
}

TEST(JsonTest, LimitsNestingInBothDirections) {
  EXPECT_TRUE(IsValid(std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']')));
  EXPECT_FALSE(Parse(std::string(1'000'000, '[')).Is(kErrCutShort));

  Value deep;
  for (int level = 0; level <= kMaxNesting; ++level) deep = List{deep};
  EXPECT_FALSE(Encode(deep));
}

TEST(JsonTest, ReadsDocumentsLargerThanTheReadersFirstRoom) {
  // Long texts, escaped or not, many members and lists within lists.
  Object members;
  for (int number = 0; number < 2000; ++number) {
    members.emplace(fmt::format("k{}", number), List{number, List{}, Object{{"x", "y"}}});
  }
  members.emplace("long", std::string(100'000, 'a'));
  members.emplace("escaped", std::string(50'000, '"') + "\n");
  const Value document(std::move(members));
  const std::string text = MUST(Encode(document));
  EXPECT_EQ(MUST(Parse(text, {.integers = true})), document);
  EXPECT_EQ(MUST(FindValue(text, TextList{"k1999", "2", "x"})), R"("y")");

  EXPECT_TRUE(IsValid(std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']')));
  EXPECT_FALSE(IsValid(std::string(kMaxNesting + 1, '[') + std::string(kMaxNesting + 1, ']')));
}

// The reader decodes each text on a stack of its own, which grows as the text does; what it has
// outgrown must not stay taken until the document is read.
TEST(JsonTest, AHugeTextTakesLittleMoreRoomWhileItIsReadThanOnceRead) {
  constexpr size_t kSize = size_t{48} << 20;
  // Holding every block outgrown took four times the text. The address sanitizer's realloc always
  // copies, so there the old block and the new one stand side by side for a moment; and it keeps
  // what is freed for a while, which the child, a process started afresh, is told not to.
  size_t most_grown = 2 * kSize;
  if (kSanitizingAddresses) {
    most_grown = 3 * kSize;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string own =
        std::string(options == nullptr ? "" : options) + ":quarantine_size_mb=0";
    setenv("ASAN_OPTIONS", own.c_str(), 1);
  }
  const auto peak_kib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);
  };
  // In a process of its own, whose peak is its own.
  EXPECT_EXIT(
      {
        std::string text;
        text.reserve(kSize + 4);
        text.append("[\"").append(kSize, 'x').append("\"]");
        const size_t before = peak_kib();
        const Value document = MUST(Parse(text));
        // The stack has gone when the value takes its copy of the text.
        const size_t grown = (peak_kib() - before) << 10;
        std::_Exit(document.At(0).IfText()->size() == kSize && grown < most_grown ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Whatever its shape, a document costs a bounded multiple of its text while it is decoded: it is
// decoded, or refused as too large before it passes the bound. Before, an array of empty arrays
// took 68 times its text and one of zeros 54.
TEST(JsonTest, DecodingCostsABoundedMultipleOfTheTextWhateverItsShape) {
  constexpr size_t kSize = size_t{4} << 20;
  const auto repeated = [&](std::string_view head, const auto& item, std::string_view tail) {
    std::string text(head);
    for (size_t count = 0; text.size() < kSize; ++count) text.append(item(count)).append(",");
    text.back() = tail.front();
    return text.append(tail.substr(1));
  };
  const struct {
    std::string_view shape;
    std::string text;
  } cases[] = {
      {"empty arrays", repeated(R"({"x":[)", [](size_t) { return "[]"; }, "]}")},
      {"zeros", repeated(R"({"a":[)", [](size_t) { return "0"; }, "]}")},
      {"empty objects",
       repeated(
           "{", [](size_t count) { return fmt::format(R"("{}":{{}})", count); }, "}")},
      {"texts", repeated(
                    "[", [](size_t) { return R"("a")"; }, "]")},
  };
  // The address sanitizer's shadow and red zones grow with what is allocated.
  const size_t bound = kDecodeCostFactor * kSize * (kSanitizingAddresses ? 4 : 1);
  if (kSanitizingAddresses) GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [shape, text] : cases) {
    // In a process of its own, whose peak is its own.
    EXPECT_EXIT(
        {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          const size_t before = usage.ru_maxrss;
          const Result<Value> document = Parse(text);
          getrusage(RUSAGE_SELF, &usage);
          const size_t grown = (usage.ru_maxrss - before) << 10;
          const bool decoded_or_refused = document || document.error().Is(kErrTooLarge);
          std::_Exit(decoded_or_refused && grown <= bound ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << shape;
  }
}

// A record of the size of a device's binding: five texts, a number and a flag.
struct Binding {
  std::string id;
  std::string name;
  int num_order = 0;
  std::string device_id;
  std::string area_id;
  std::string layer_id;
  bool enabled = false;

  static constexpr auto kFields =
      Fields(Field("Id", &Binding::id), Field("Name", &Binding::name),
             Field("NumOrder", &Binding::num_order), Field("DeviceId", &Binding::device_id),
             Field("AreaId", &Binding::area_id), Field("LayerId", &Binding::layer_id),
             Field("Enabled", &Binding::enabled));
};

// Records, and the lists and maps that hold them, count against the same bound as Values do, by
// what they hold: before, a list of 4 MB of empty records decoded into bindings took 60 times its
// text, and a device manager's listing of them took the control manager from 22 to 628 MB.
TEST(JsonTest, RecordsCostABoundedMultipleOfTheTextWhateverTheirShape) {
  constexpr size_t kSize = size_t{4} << 20;
  const auto repeated = [&](std::string_view head, std::string_view item, std::string_view tail) {
    std::string text(head);
    while (text.size() < kSize) text.append(item).append(",");
    text.back() = tail.front();
    return text.append(tail.substr(1));
  };
  using Decoder = bool (*)(std::string_view text);
  const auto decodes = []<typename T>(T*) -> Decoder {
    return [](std::string_view text) {
      const Result<T> decoded = Decode<T>(text);
      return decoded || decoded.error().Is(kErrTooLarge);
    };
  };
  const struct {
    std::string_view shape;
    std::string text;
    Decoder decode;
  } cases[] = {
      {"empty records", repeated("[", "{}", "]"), decodes((std::vector<Binding>*)nullptr)},
      {"records of a short text", repeated("[", R"({"Name":"a"})", "]"),
       decodes((std::vector<Binding>*)nullptr)},
      {"records of a long text", repeated("[", R"({"Name":"aaaaaaaaaaaaaaaaaaaaaaaaaa"})", "]"),
       decodes((std::vector<Binding>*)nullptr)},
      {"lists of empty lists", repeated("[", "[]", "]"),
       decodes((std::vector<std::vector<std::string>>*)nullptr)},
      {"optional records", repeated("[", "{}", "]"),
       decodes((std::vector<std::optional<Binding>>*)nullptr)},
  };
  const size_t bound = kDecodeCostFactor * kSize * (kSanitizingAddresses ? 4 : 1);
  if (kSanitizingAddresses) GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [shape, text, decode] : cases) {
    EXPECT_EXIT(
        {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          const size_t before = usage.ru_maxrss;
          const bool decoded_or_refused = decode(text);
          getrusage(RUSAGE_SELF, &usage);
          const size_t grown = (usage.ru_maxrss - before) << 10;
          std::_Exit(decoded_or_refused && grown <= bound ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << shape;
  }
  // A list of ordinary records is read as before.
  const std::string ordinary = repeated("[", R"({"Id":"b1","Enabled":true})", "]");
  EXPECT_EQ(MUST(Decode<std::vector<Binding>>(ordinary)).size(), (ordinary.size() + 1) / 27);
}

TEST(JsonTest, ACallerMayNameALargerBoundThanTheDefault) {
  std::string zeros = "[0";
  while (zeros.size() < (size_t{2} << 20)) zeros += ",0";
  zeros += "]";
  EXPECT_TRUE(Parse(zeros).error().Is(kErrTooLarge));
  EXPECT_EQ(MUST(Parse(zeros, {.max_cost = 40 * zeros.size()})).Elements().size(),
            zeros.size() / 2);
  // A small document of any shape is never refused.
  EXPECT_EQ(MUST(Parse("[0,0,[],{}]")), Value(List{0.0, 0.0, List(), Object()}));
}

// The records of a typed list cost what they hold, as Values do: a reply of empty objects, 3 bytes
// each, made a list of records of 160 bytes each, so that 15 MiB of it took 640 MB.
struct Dongle {
  std::string name, device_id, model, vendor, serial;

  static constexpr auto kFields =
      Fields(Field("Name", &Dongle::name), Field("DeviceId", &Dongle::device_id),
             Field("Model", &Dongle::model), Field("Vendor", &Dongle::vendor),
             Field("Serial", &Dongle::serial));
};

TEST(JsonTest, ATypedListCostsWhatItsRecordsHold) {
  std::string empty = "[{}";
  while (empty.size() < (size_t{1} << 20) - 3) empty += ",{}";
  empty += "]";
  EXPECT_TRUE(Decode<std::vector<Dongle>>(empty).Is(kErrTooLarge));
  std::string keyed = "{";
  for (size_t key = 0; keyed.size() < (size_t{1} << 20) - 16; ++key) {
    keyed += fmt::format(R"({}"{}":{{}})", key == 0 ? "" : ",", key);
  }
  keyed += "}";
  using Dongles = std::map<std::string, Dongle>;
  EXPECT_TRUE(Decode<Dongles>(keyed).Is(kErrTooLarge));
  EXPECT_EQ(MUST(Decode<std::vector<Dongle>>(empty, {.max_cost = 200 * empty.size()})).size(),
            empty.size() / 3);
  EXPECT_EQ(MUST(Decode<std::vector<Dongle>>(R"([{"Name":"stick"},{}])")).front().name, "stick");
}

// A caller with little room to keep what it decodes names that room, and a document that would
// make more is refused as it reaches it, whatever the cost of decoding allows.
TEST(JsonTest, WhatADocumentMakesStaysWithinTheRoomToKeepIt) {
  std::string arrays = "[[]";
  while (arrays.size() < (size_t{1} << 20)) arrays += ",[]";
  arrays += "]";
  size_t kept = 0;
  ASSERT_OK(Parse(arrays, {.kept_cost = &kept}));
  ASSERT_GT(kept, 4 * arrays.size());
  EXPECT_TRUE(Parse(arrays, {.max_kept = kept - 1}).error().Is(kErrNoRoomToKeep));
  EXPECT_TRUE(Decode<std::vector<Dongle>>(R"([{}, {}])", {.max_kept = 100}).Is(kErrNoRoomToKeep));
  EXPECT_EQ(MUST(Parse(arrays, {.max_kept = kept})).Elements().size(), arrays.size() / 3);
}

// However large a bound its caller names, a large document costs no more than the room that the
// process keeps for large decodes: one of a costly shape is refused as too large once it has spent
// the room, where an array of zeros of 8 MiB took 430 MB; one of the size of a large event, a text
// of base64, costs about its size and is read.
TEST(JsonTest, ALargeDocumentCostsNoMoreThanTheProcesssRoomForDecodes) {
  constexpr size_t kSize = size_t{8} << 20;
  std::string zeros = "[0";
  while (zeros.size() < kSize) zeros += ",0";
  zeros += "]";
  if (kSanitizingAddresses) GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t bound = (kLargeDecodeRoom + 2 * kSize) * (kSanitizingAddresses ? 4 : 1);
  // In a process of its own, whose peak is its own.
  EXPECT_EXIT(
      {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const size_t before = usage.ru_maxrss;
        const Result<Value> document = Parse(zeros, {.max_cost = size_t{1} << 30});
        getrusage(RUSAGE_SELF, &usage);
        const size_t grown = (usage.ru_maxrss - before) << 10;
        std::_Exit(!document && document.error().Is(kErrTooLarge) && grown <= bound ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  std::string event = R"({"id":"e1","image":")";
  event.append(size_t{32} << 20, 'A').append(R"("})");
  EXPECT_EQ(MUST(Parse(event)).Find("image")->IfText()->size(), size_t{32} << 20);
}

TEST(JsonTest, FindsValuesInTheText) {
  EXPECT_EQ(MUST(FirstValue(R"( {"a": [1, "]"]} rubbish)")), R"({"a": [1, "]"]})");
  EXPECT_EQ(MUST(DecodeFirst<int>("12 x")), 12);

  const std::string_view text = R"({"a": [0, {"b" : 1.50 }]})";
  EXPECT_EQ(MUST(FindValue(text, TextList{"a", "1", "b"})), "1.50");
  EXPECT_TRUE(FindValue(text, TextList{"a", "0", "b"}).Is(kErrNotFound));

  // As records read them: names in any letter case, the last of several spellings in the text.
  const struct {
    std::string_view text;
    TextList path;
    std::optional<std::string_view> found;
  } spellings[] = {
      {R"({"b": {"A": 1}, "B": {"a": 2}})", {"B", "a"}, "2"},
      {R"({"B": {"a": 2}, "b": {"A": 1}})", {"B", "a"}, "1"},
      {R"({"Auth": {"UseExternalAuth": true}, "auth": {"x": 1}})",
       {"auth", "useExternalAuth"},
       "true"},
      {R"({"b": {"A": 1}, "b": {"a": 2, "A": [3]}, "b ": {"a": 4}})", {"B", "A"}, "[3]"},
      {R"({"b": {"a": 1}})", {"b", "c"}, std::nullopt},
      {R"({"b": [{"a": 1}]})", {"b", "0", "a"}, std::nullopt},
  };
  for (const auto& [spelt, path, found] : spellings) {
    const Result<std::string_view> value = FindValueInAnyCase(spelt, path);
    if (found) {
      EXPECT_EQ(MUST(value), *found) << spelt;
    } else {
      EXPECT_TRUE(value.Is(kErrNotFound)) << spelt;
    }
  }
  EXPECT_FALSE(FindValueInAnyCase("{", TextList{"a"}));
}

TEST(JsonTest, WritesEachKind) {
  const Value value = List{1.0,          1e21,
                           1e-7,         0.1F,
                           UINT64_MAX,   Blob{"a"},
                           Decimal(1e6), Time::FromUnix(0),
                           Duration(2s), "<\"\n\x01\xFF\u2028é"};
  EXPECT_EQ(MUST(Encode(value)),
            R"([1,1e+21,1e-7,0.1,18446744073709551615,"YQ==","1e+06","1970-01-01T00:00:00Z",)"
            R"(2000000000,"\u003c\"\n\u0001\ufffd\u2028é"])");
  EXPECT_EQ(MUST(Encode(Value("<&>"), {.escape_html = false})), R"("<&>")");
  EXPECT_EQ(ErrorText(Encode(List{NAN})), "json: unsupported value: NaN");
  EXPECT_EQ(
      MUST(Encode(List{NAN, -INFINITY, INFINITY, 1.5f, float{NAN}}, {.non_finite_as_text = true})),
      R"(["NaN","-Inf","+Inf",1.5,"NaN"])");
}

TEST(JsonTest, LaysTextOutAnewKeepingSpellingAndOrder) {
  const std::string_view text = R"({ "z": [1.0, {}, [ ]], "a": "\u0041 <" })";
  EXPECT_EQ(MUST(Compact(text)), R"({"z":[1.0,{},[]],"a":"\u0041 <"})");
  EXPECT_EQ(MUST(Reformat(text, {.indent = "\t"})),
            "{\n\t\"z\": [\n\t\t1.0,\n\t\t{},\n\t\t[]\n\t],\n\t\"a\": \"\\u0041 \\u003c\"\n}");
  // The separators that end a line in scripts are guarded with HTML, as an encoded text has them.
  const std::string_view separators = "[\"a\u2028b\u2029\", \"<\"]";
  EXPECT_EQ(MUST(Reformat(separators, {})), R"(["a\u2028b\u2029","\u003c"])");
  EXPECT_EQ(MUST(Compact(separators)), "[\"a\u2028b\u2029\",\"<\"]");
}

TEST(JsonTest, AnEncodingStopsAtItsBound) {
  // Each "<" is written as six bytes, so that a text of 1 MiB would become 6 MiB.
  const std::string angles(1 << 20, '<');
  const std::string json = EncodeText(angles);
  for (const std::string_view text : {std::string_view(json), std::string_view("[1, 2, 3]")}) {
    const EncodeOptions bounded{.max_size = 6};
    EXPECT_TRUE(Reformat(text, bounded).Is(kErrTooLarge)) << text.substr(0, 20);
    EXPECT_TRUE(Encode(MUST(Parse(text)), bounded).Is(kErrTooLarge)) << text.substr(0, 20);
  }
  EXPECT_EQ(ErrorText(Encode(angles, {.max_size = 2 << 20})),
            "json: text longer than 2097152 bytes");
  EXPECT_EQ(MUST(Reformat("[1, \"<\"]", {.max_size = 12})), "[1,\"\\u003c\"]");
  EXPECT_EQ(MUST(Encode(List{1, "<"}, {.max_size = 12})), "[1,\"\\u003c\"]");
}

// A long encoding whose request has spent its share of memory stops there, where going on would
// hold the whole text besides.
TEST(JsonTest, AnEncodingStopsAtItsRequestsShareOfMemory) {
  const List numbers(1 << 20, Value(int64_t{1'000'000}));  // About 8 MiB of text.
  MemoryRoom room(size_t{64} << 20, size_t{1} << 20);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  {
    const MemoryAccount::Scope scope(account);
    EXPECT_TRUE(Encode(numbers).Is(kErrTooLarge));
    // The error answer that says so is still written.
    EXPECT_EQ(MUST(Encode(Object{{"success", false}})), R"({"success":false})");
  }
  EXPECT_LT(account->Peak(), size_t{4} << 20);
}

TEST(JsonTest, ReadsAnArrayElementByElement) {
  TextList elements;
  const auto read = [&elements](std::string text) {
    StringReader source(std::move(text));
    elements.clear();
    return ForEachElement(source, [&elements](std::string_view element) -> Status {
      elements.emplace_back(element);
      return {};
    });
  };

  // Enough of them that numbers and a text lie across the ends of the buffer.
  TextList many(9000, "1234567");
  many.push_back(R"({"a": ")" + std::string(50'000, ']') + R"("})");
  ASSERT_OK(read(" [ " + Join(many, " ,\n") + "] rest"));
  EXPECT_TRUE(elements == many);

  EXPECT_OK(read("[ ]"));
  EXPECT_TRUE(read(" ").Is(kErrEmpty));
  EXPECT_TRUE(read("{}").Is(kErrNotArray));
  EXPECT_TRUE(read("{ broken").Is(kErrNotArray));
  EXPECT_TRUE(read(R"( "text" )").Is(kErrNotArray));
  EXPECT_TRUE(read("12").Is(kErrNotArray));
  // What begins with no value at all is the reader's own fault.
  EXPECT_EQ(ErrorText(read("xyz")), "invalid character 'x' looking for beginning of value");
  EXPECT_TRUE(read("tru").Is(kErrCutShort));
  EXPECT_TRUE(read("[1").Is(kErrArrayNotClosed));
  EXPECT_TRUE(read("[1,{").Is(kErrCutShort));
  EXPECT_FALSE(read("[1,]"));
}

TEST(JsonTest, RefusesAnArrayElementPastItsLimitBeforeBufferingIt) {
  // The second element never ends: it must fail on its length, not wait for the whole stream.
  StringReader source(R"([{"a":1}, ")" + std::string(1'000'000, 'x'));
  ArrayReader array(source, 64);
  ASSERT_OK(array.Open());
  EXPECT_EQ(MUST(array.Next()), std::optional<std::string_view>(R"({"a":1})"));
  EXPECT_TRUE(array.Next().Is(kErrTooLarge));

  StringReader closed("[1,2]");
  ArrayReader pairs(closed, 8);
  ASSERT_OK(pairs.Open());
  EXPECT_EQ(MUST(pairs.Next()), std::optional<std::string_view>("1"));
  EXPECT_EQ(MUST(pairs.Next()), std::optional<std::string_view>("2"));
  EXPECT_EQ(MUST(pairs.Next()), std::nullopt);
}

TEST(JsonTest, WritesAnArrayAsItsElementsCome) {
  for (const std::vector<std::string>& elements :
       {std::vector<std::string>{}, {R"({"a":1})"}, {"1", R"("two")", "[]"}}) {
    StringWriter out;
    ArrayWriter array(out);
    for (const std::string& element : elements) ASSERT_OK(array.Add(element));
    ASSERT_OK(array.Close());
    EXPECT_EQ(out.Take(), MUST(Encode(Value(MUST(Parse("[" + Join(elements, ",") + "]"))))));
  }

  // An element may also be written in pieces after Begin().
  StringWriter out;
  ArrayWriter array(out);
  ASSERT_OK(array.Add("1"));
  ASSERT_OK(array.Begin());
  for (const std::string_view piece : {"{\"a\":", "[2,", "3]}"}) ASSERT_OK(out.Write(piece));
  ASSERT_OK(array.Close());
  EXPECT_EQ(out.Text(), R"([1,{"a":[2,3]}])");
}

}  // namespace
}  // namespace velmor::json
