#include "services/logs/api/replies.h"

#include "services/logs/api/selectors.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

TEST(RepliesTest, EscapedJsonMeansTheSame) {
  const std::vector<std::string> texts = {"<é😀>", "\\", "\"\n"};
  const std::string escaped = MUST(EncodeForHtml(texts));
  EXPECT_EQ(escaped, R"(["\u003C\u00E9\uD83D\uDE00\u003E","\\","\u0022\n"])");
  EXPECT_EQ(MUST(json::Decode<std::vector<std::string>>(escaped)), texts);
}

TEST(SelectorsTest, TakesNamesListsAndNumbers) {
  const struct {
    std::string_view text;
    std::optional<Order> expected;
  } cases[] = {{" ", Order::kDesc},         {" aSc ", Order::kAsc},       {"0", Order::kAsc},
               {"desc, asc", Order::kDesc}, {"5", static_cast<Order>(5)}, {"up", std::nullopt},
               {"asc,", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToOptional(ParseOrder(text)), expected) << text;
  }
}

}  // namespace
}  // namespace velmor::logs
