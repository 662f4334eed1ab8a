#include "platform/readings/record.h"

#include "platform/readings/row.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::readings {
namespace {

TEST(RecordTest, TravelsAsNineTextsInOrder) {
  Datareadings record = NewDatareadings({"a", "l", "k", "v", "p"});
  record.data_id = "d";
  record.SetTimestamp(MUST(ParseRfc3339("2024-05-01T12:00:00.120+02:00")));
  EXPECT_EQ(MUST(json::Encode(record)),
            R"({"AreaId":"a","LayerId":"l","KindId":"k","VirtualDeviceId":"v",)"
            R"("PhysicalDeviceId":"p","Timestamp":"2024-05-01T10:00:00.12Z","DataId":"d",)"
            R"("DataType":"string","Data":""})");

  EXPECT_EQ(MUST(json::Decode<Datareadings>(R"({"DataType":"BINARY"})")).data_type,
            DataType::kBinary);
  EXPECT_EQ(ErrorText(DataTypeFromString("float")), "invalid DataType: \"float\"");
  record.data_type = static_cast<DataType>(5);
  EXPECT_FALSE(json::Encode(record));
}

TEST(RecordTest, TheValueChoosesTypeAndText) {
  const struct {
    Value value;
    std::string_view type, text;
  } cases[] = {
      {int16_t{-7}, "int", "-7"},
      {0.1F, "double", "0.10000000149011612"},
      {1e21, "double", "1000000000000000000000"},
      {"text", "string", "text"},
      {Object{{"b", 1}, {"a", "x<y"}}, "json", R"({"a":"x\u003cy","b":1})"},
      {Blob{"\x01\x02\xFF"}, "binary", "AQL/"},
  };
  for (const auto& test : cases) {
    Datareadings record;
    ASSERT_OK(record.SetData(test.value));
    EXPECT_EQ(DataTypeName(record.data_type), test.type);
    EXPECT_EQ(record.data, test.text);
  }
}

TEST(DataTest, NumbersThatJsonLacksStayTextsWhereTheyGoOnAsJson) {
  const struct {
    std::string_view text;
    DataType type;
    Value data;
  } cases[] = {
      {"1.5", DataType::kDouble, 1.5},     {"nan", DataType::kDouble, "NaN"},
      {"Inf", DataType::kDouble, "+Inf"},  {"-Infinity", DataType::kDouble, "-Inf"},
      {"NaN", DataType::kString, "NaN"},   {"7", DataType::kInt, 7},
      {"[1]", DataType::kJson, List{1.0}},
  };
  for (const auto& [text, type, data] : cases) {
    EXPECT_EQ(MUST(DataFromStringForJson(text, type)), data) << text;
  }
  EXPECT_EQ(ErrorText(DataFromStringForJson("many", DataType::kDouble)),
            ErrorText(DataFromString("many", DataType::kDouble)));
}

TEST(RecordTest, ARefusedValueChangesNothing) {
  Datareadings record;
  ASSERT_OK(record.SetData(DataType::kJson, "not json"));
  for (const Value& value : {Value(7U), Value(true), Value(), Value(TextList{"a"})}) {
    EXPECT_EQ(ErrorText(record.SetData(value)), "invalid data");
  }
  EXPECT_EQ(ErrorText(record.SetData(DataType::kInt, 1.0)),
            "data should be int, int8, int16, int32 or int64 if dataType is int");
  EXPECT_EQ(record.data_type, DataType::kJson);
  EXPECT_EQ(record.data, "not json");
}

TEST(RowTest, StoresOnlyTimesWhoseStoredFormReadsBack) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0000-01-01T00:00:00Z", true},       {"0000-01-01T00:30:00-01:00", true},
      {"9999-12-31T23:59:59Z", true},       {"0000-01-01T00:00:00+01:00", false},
      {"9999-12-31T23:30:00-01:00", false},
  };
  for (const auto& [text, storable] : cases) {
    const Time time = MUST(ParseRfc3339(text));
    EXPECT_EQ(IsStorableTime(time), storable) << text;
    EXPECT_EQ(ParseStoredTime(FormatStoredTime(time)).has_value(), storable) << text;
  }
}

}  // namespace
}  // namespace velmor::readings
