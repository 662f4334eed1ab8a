#include "automation/engine/contract/properties.h"

#include "support/expect.h"

namespace velmor::action {
namespace {

TEST(PropertiesTest, NullIsAbsentAndConversionNeverFails) {
  const Properties properties =
      Object{{"null", nullptr}, {"empty", ""}, {"word", "x1"}, {"digits", "12"}, {"huge", 1e30}};

  EXPECT_EQ(ErrorText(properties.GetStringRequired("null")), R"(no property "null")");
  EXPECT_EQ(properties.GetStringDefault("null", "fallback"), "fallback");
  EXPECT_EQ(ErrorText(properties.GetStringRequired("empty")),
            R"(property "empty": the value must be not empty)");
  EXPECT_EQ(properties.GetStringDefault("empty", "fallback"), "");
  EXPECT_EQ(properties.GetIntDefault("word", 7), 0);
  EXPECT_EQ(properties.GetIntDefault("digits", 7), 12);
  EXPECT_EQ(properties.GetIntDefault("digits", 7, Range(1, 5)), 7);
  EXPECT_GT(properties.GetDurationDefault("huge", 0), 1000h);
}

TEST(PropertiesTest, ValidatorsMeasureAndCompare) {
  const struct {
    Validator validator;
    Value value;
    std::string_view refusal;
  } cases[] = {
      {Minimum(3), "ab", "the value must be greater equal than 3"},
      {Minimum(3), "aé", ""},
      {Minimum(3), true, ""},
      {Range(1, 5), 5, ""},
      {Range(1, 5), 5.5, "the value must be between 1 and 5"},
      {Range(1, 5), List(), "the value must be between 1 and 5"},
      {In({"first", 2}), "2", ""},
      {In({"first", 2}), "First", "the value must be valid value"},
      {InIgnoreCase({"first"}), "First", ""},
      {In({"first"}), nullptr, "the value is nil"},
  };
  for (const auto& [validator, value, refusal] : cases) {
    EXPECT_EQ(ErrorText(validator(value)), refusal) << NaturalText(value);
  }
}

TEST(PropertiesTest, KeepsPasswordsEncrypted) {
  const std::string key(32, 'k');
  Properties properties;
  ASSERT_OK(properties.SetPassword("Password", "hush", key));
  EXPECT_NE(properties.Get("Password"), "hush");
  EXPECT_EQ(MUST(properties.GetPassword("Password", key)), "hush");
  EXPECT_EQ(MUST(properties.GetPassword("Absent", key)), "");
}

}  // namespace
}  // namespace velmor::action
