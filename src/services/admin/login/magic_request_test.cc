#include "services/admin/login/magic_request.h"

#include <gmock/gmock.h>

namespace velmor::admin {
namespace {

TEST(MagicRequestTest, OnlyTheExactPhraseConfirms) {
  EXPECT_EQ(kConfirmationPhrase.size(), 11u);
  EXPECT_FALSE(MagicRequest{.magic = std::string(kConfirmationPhrase)}.Validate());
  for (const std::string_view wrong : {"CONFIRM NOW", "confirm now ", "", "confirm"}) {
    const std::optional<http::Response> refusal =
        MagicRequest{.magic = std::string(wrong)}.Validate();
    ASSERT_TRUE(refusal) << wrong;
    EXPECT_EQ(refusal->status, 403);
    EXPECT_EQ(refusal->body, R"("operation not allowed")");
  }
}

}  // namespace
}  // namespace velmor::admin
