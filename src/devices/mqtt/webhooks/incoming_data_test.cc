#include "devices/mqtt/webhooks/incoming_data.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "platform/rest/body_bounds.h"
#include "support/expect.h"

namespace velmor::mqtt_manager {
namespace {

using enum readings::DataType;

IncomingData Json(std::string body) { return MUST(IncomingData::FromJson(std::move(body))); }
IncomingData Text(std::string body) { return IncomingData::FromText(std::move(body)); }
IncomingData Query(std::string_view query) { return MUST(IncomingData::FromQuery(query)); }

TEST(IncomingDataTest, ConvertsTheTextAsItWasSent) {
  const struct {
    IncomingData data;
    readings::DataType type;
    std::string_view expected;  // The reading's data, or the error.
  } cases[] = {
      {Text("42.00"), kInt, "42"},
      {Text("0x1F"), kInt, "31"},
      {Text("010"), kInt, "8"},
      {Text("42\n"), kInt, R"(unable to cast "42\n" of type string to int64)"},
      {Text(""), kInt, R"(unable to cast "" of type string to int64)"},
      {Text("\"1\""), kDouble, R"(unable to cast "\"1\"" of type string to float64)"},
      {Text("1e21"), kDouble, "1000000000000000000000"},
      {Text(""), kJson, R"("")"},
      {Text("{ \"a\" : 1 }\n"), kJson, R"({"a":1})"},
      {Json("9007199254740993"), kInt, "9007199254740993"},
      {Json(R"("3.50")"), kDouble, "3.5"},
      {Json(R"("a\nb")"), kString, R"(a\nb)"},
      {Json(R"( [1, 2] {)"), kString, "[1, 2]"},
      {Json(R"({"z": 1.50, "a": "<&>"})"), kJson, R"({"z":1.50,"a":"\u003c\u0026\u003e"})"},
      // Valid JSON, though no double holds it.
      {Json("1e400"), kJson, "1e400"},
      {Json("[-1E+400]"), kString, "[-1E+400]"},
      {Json("1e400"), kDouble, R"(unable to cast "1e400" of type string to float64)"},
      {Query(""), kJson, "{}"},
      {Query("b=%26&a"), kString, "a=&b=%26"},
  };
  for (const auto& [data, type, expected] : cases) {
    const Result<Value> value = data.As(type, kMaxReadingsBody);
    EXPECT_EQ(value ? MUST(readings::ConvertData(type, *value)) : ErrorText(value), expected);
  }
  EXPECT_FALSE(IncomingData::FromQuery("a=1;b=2"));
}

TEST(IncomingDataTest, AConversionStopsAtItsBound) {
  // As JSON each "<" takes six bytes.
  const IncomingData angles = Json('"' + std::string(1 << 20, '<') + '"');
  for (const readings::DataType type : {kJson, kString}) {
    EXPECT_TRUE(angles.As(type, 1 << 19).Is(kErrTooLarge)) << static_cast<int>(type);
  }
  EXPECT_TRUE(angles.As(kJson, 4 << 20).Is(kErrTooLarge));
  EXPECT_EQ(MUST(angles.As(kJson, 8 << 20)).IfText()->size(), (6 << 20) + 2);
  EXPECT_EQ(MUST(angles.As(kString, 1 << 20)).IfText()->size(), 1 << 20);
  EXPECT_TRUE(Text(std::string(1 << 20, '&')).ToJson(1 << 20).Is(kErrTooLarge));
  EXPECT_TRUE(Query("a=%3C%3C%3C%3C").As(kString, 8).Is(kErrTooLarge));
}

}  // namespace
}  // namespace velmor::mqtt_manager
