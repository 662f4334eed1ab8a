#include "automation/web/payload_body.h"

#include <gmock/gmock.h>

#include "support/expect.h"

namespace velmor::web {
namespace {

TEST(PayloadBodyTest, TypesAPayloadByItsKind) {
  const struct {
    Value payload;
    std::string_view expected;
  } cases[] = {
      {Value("text"), "text/plain; charset=utf-8"},
      {Value(Object{{"a", 1}}), "application/json"},
      {Value(List{1}), "application/json"},
      {Value(Blob{"\x01"}), "application/octet-stream"},
      {Value(1.5), "text/plain"},
      {Value(), "text/plain"},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(DefaultContentType(payload), expected) << fmt::format("{}", payload);
  }
}

TEST(PayloadBodyTest, EncodesTheMembersOfAnObjectOrOfJsonText) {
  EXPECT_EQ(MUST(UrlEncodedForm(Object{{"b", "x y"}, {"a", 1}})), "a=1&b=x+y");
  EXPECT_EQ(MUST(UrlEncodedForm(Value(R"({"name":"a&b"})"))), "name=a%26b");
  EXPECT_THAT(ErrorText(UrlEncodedForm(List{1})),
              testing::HasSubstr("invalid payload type for application/x-www-form-urlencoded"));
}

}  // namespace
}  // namespace velmor::web
