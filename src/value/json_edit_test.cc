/*
 * Checks SetMember() on exact output bytes, for replaced and added members, and on its errors for
 * a target that is a list or absent.
 */
#include "value/json_edit.h"

#include "support/expect.h"

namespace velmor::json {
namespace {

TEST(JsonEditTest, SetsOneMemberAndKeepsEveryOtherByte) {
  const struct {
    std::string_view text;
    std::vector<std::string> path;
    std::string_view expected;
  } cases[] = {
      {R"({ "z": 1.50, "k" : {"k": 1} })", {}, R"({ "z": 1.50, "k" : [] })"},
      {R"({"a": [0, {"k": null}]})", {"a", "1"}, R"({"a": [0, {"k": []}]})"},
      {"{\"K\": \"}\"\n}", {}, "{\"K\": \"}\",\"k\":[]\n}"},
      {R"([{ }])", {"0"}, R"([{"k":[] }])"},
  };
  for (const auto& [text, path, expected] : cases) {
    EXPECT_EQ(MUST(SetMember(text, path, "k", "[]")), expected);
  }

  EXPECT_EQ(ErrorText(SetMember(R"({"a": [1]})", {"a"}, "k", "[]")), R"("a" is not an object)");
  EXPECT_TRUE(SetMember("{}", {"a"}, "k", "[]").Is(kErrNotFound));
}

}  // namespace
}  // namespace velmor::json
