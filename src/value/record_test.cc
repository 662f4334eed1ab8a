#include "value/record.h"

#include "support/expect.h"
#include "value/json.h"
#include "value/msgpack.h"
#include "value/yaml.h"

namespace velmor {
namespace {

enum class Mode { kOff, kOn };

constexpr auto EnumNames(Mode) {
  return std::to_array<EnumName<Mode>>({{Mode::kOff, "off"}, {Mode::kOn, "on"}});
}

struct Identity {
  std::string id;

  static constexpr auto kFields = Fields(Field("Id", &Identity::id));
};

struct Size {
  int width = 640;
  uint8_t depth = 0;

  static constexpr auto kFields =
      Fields(Field("Width", &Size::width), Field("Depth", &Size::depth).OmitEmpty());
};

struct Shelf : Identity {
  Size size;
  std::vector<Shelf> shelves;
  Mode mode = Mode::kOff;
  std::optional<int64_t> order;
  Nullable<std::string> note;
  std::map<int, bool> flags;
  RawJson raw;
  Value free;
  Blob key;
  std::optional<Time> seen;
  double ratio = 0;

  static constexpr auto kFields = Fields(
      Identity::kFields, Embed(&Shelf::size), Field("Shelves", &Shelf::shelves).NullIfEmpty(),
      Field("Mode", &Shelf::mode).OmitEmpty(), Field("Order", &Shelf::order).OmitEmpty(),
      Field("Note", &Shelf::note).OmitEmpty(), Field("Flags", &Shelf::flags).OmitEmpty(),
      Field("Raw", &Shelf::raw).OmitEmpty(), Field("Free", &Shelf::free).OmitEmpty(),
      Field("Key", &Shelf::key).OmitEmpty(), Field("Seen", &Shelf::seen).OmitEmpty(),
      Field("Ratio", &Shelf::ratio).Quoted().OmitEmpty());
};

std::string Rewritten(std::string_view text) {
  return MUST(json::Encode(MUST(json::Decode<Shelf>(text))));
}

TEST(RecordTest, EveryKindOfFieldSurvivesInTheDeclaredOrder) {
  const std::string text =
      R"({"Id":"a","Width":1,"Depth":255,"Shelves":[{"Id":"b","Width":2,"Shelves":null}],)"
      R"("Mode":"on","Order":9223372036854775807,"Note":null,"Flags":{"7":true},)"
      R"("Raw":{"z":1.50,"a":[]},"Free":{"a":[1,"x"]},"Key":"AP8=",)"
      R"("Seen":"2024-01-02T03:04:05.5+09:00","Ratio":"0.25"})";
  EXPECT_EQ(Rewritten(text), text);
}

TEST(RecordTest, KeysMatchInAnyCaseAndAbsentOrNullFieldsKeepTheirDefaults) {
  EXPECT_EQ(Rewritten(R"({"ID":"a","width":null,"other":[1],"order":0,"note":""})"),
            R"({"Id":"a","Width":640,"Shelves":null,"Order":0,"Note":""})");
  EXPECT_EQ(ErrorText(json::Decode<Shelf>(R"({"other":1})", {.refuse_unknown = true})),
            R"(unknown field "other")");
}

TEST(RecordTest, AWrongKindIsReportedWithItsFieldPath) {
  const struct {
    std::string_view text, found, field;
  } cases[] = {
      {R"({"Id":1})", "number", "Id"},
      {R"({"shelves":[{"width":"1"}]})", "string", "Shelves.Width"},
      {R"({"Width":1.5})", "number 1.5", "Width"},
      {R"({"Depth":256})", "number 256", "Depth"},
      {R"({"Depth":-1})", "number -1", "Depth"},
      {R"({"Shelves":{}})", "object", "Shelves"},
      {"[]", "array", ""},
  };
  for (const auto& [text, found, field] : cases) {
    const Result<Shelf> shelf = json::Decode<Shelf>(text);
    ASSERT_FALSE(shelf) << text;
    const auto* detail = shelf.error().As<WrongKindDetail>();
    ASSERT_NE(detail, nullptr) << text;
    EXPECT_EQ(detail->found, found);
    EXPECT_EQ(detail->field, field);
  }
}

TEST(RecordTest, ConvertsToAndFromAValueKeepingKinds) {
  const Value value = Object{{"Id", "a"},
                             {"Width", 3},
                             {"Shelves", nullptr},
                             {"Key", Blob{"\xFF"}},
                             {"Free", List{1U, 2.F}},
                             {"Seen", Time::FromUnix(5)}};
  EXPECT_EQ(MUST(ToValue(MUST(FromValue<Shelf>(value)))), value);

  EXPECT_EQ(MUST(FromValue<Size>(Object{{"width", 2e6}})).width, 2'000'000);
  EXPECT_FALSE(FromValue<Size>(Object{{"Width", "7"}}));
  EXPECT_EQ(MUST(FromValue<Size>(Object{{"Width", "7"}}, {.lenient = true})).width, 7);
}

TEST(RecordTest, AValueMadeFromARecordIsWrittenInItsFieldOrderUntilItChanges) {
  Shelf shelf;
  shelf.id = "a";
  shelf.shelves.push_back(MUST(json::Decode<Shelf>(R"({"Id":"b","Free":{"z":1,"a":2}})")));
  shelf.order = 7;
  const Value value = MUST(ToValue(std::vector<Shelf>{shelf}));

  // Every format writes it as it writes the record itself; a map inside keeps its sorted keys.
  EXPECT_EQ(MUST(json::Encode(value)), MUST(json::Encode(std::vector<Shelf>{shelf})));
  EXPECT_EQ(MUST(json::Encode(value)),
            R"([{"Id":"a","Width":640,"Shelves":[{"Id":"b","Width":640,"Shelves":null,)"
            R"("Free":{"a":2,"z":1}}],"Order":7}])");
  const std::string packed = MUST(msgpack::Encode(value));
  EXPECT_LT(packed.find("Width"), packed.find("Order"));
  EXPECT_EQ(MUST(yaml::Encode(value)).substr(0, 21), "- Id: a\n  Width: 640\n");

  // The order survives copies and does not count in comparisons; a change drops it.
  Value copy = value.At(0);
  EXPECT_EQ(copy, Value(Object{{"Id", "a"},
                               {"Width", 640},
                               {"Order", int64_t{7}},
                               {"Shelves", value.At(0)["Shelves"]}}));
  EXPECT_EQ(MUST(json::Encode(copy)).substr(0, 21), R"({"Id":"a","Width":640)");
  copy.Set("Depth", 1);
  EXPECT_EQ(MUST(json::Encode(copy)).substr(0, 22), R"({"Depth":1,"Id":"a","O)");
  EXPECT_EQ(MUST(json::Encode(value.At(0))).substr(0, 21), R"({"Id":"a","Width":640)");
}

struct Level {
  int percent = 0;

  Status ReadFrom(const Input& input) {
    std::string text;
    TRY(ReadAny(input, text));
    percent = TRY(ParseInt<int>(text.substr(0, text.find('%'))));
    return {};
  }
  void WriteTo(Output& output) const { output.WriteText(std::to_string(percent) + "%"); }
};

TEST(RecordTest, ATypeMayHaveAFormOfItsOwn) {
  const auto levels = MUST(json::Decode<std::vector<Level>>(R"(["5%"])"));
  EXPECT_EQ(levels.at(0).percent, 5);
  EXPECT_EQ(MUST(json::Encode(levels)), R"(["5%"])");
}

}  // namespace
}  // namespace velmor
