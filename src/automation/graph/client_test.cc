#include "automation/graph/client.h"

#include <gmock/gmock.h>

#include "base/time_layout.h"
#include "support/expect.h"

namespace velmor::graph {
namespace {

TEST(ValidateModifiedTimeParamsTest, WantsTheLowerBoundFirst) {
  const Time early = MUST(ParseRfc3339("2024-05-01T07:30:00Z"));
  const Time late = MUST(ParseRfc3339("2024-05-01T17:00:00.5+09:00"));
  EXPECT_TRUE(ValidateModifiedTimeParams(late, early));
  EXPECT_TRUE(ValidateModifiedTimeParams(std::nullopt, late));
  EXPECT_TRUE(ValidateModifiedTimeParams(early, std::nullopt));
  // Times read as users have long seen them: date, clock with fraction, offset and zone.
  EXPECT_EQ(ValidateModifiedTimeParams(early, late).error().Text(),
            "ModifiedAfter (2024-05-01 17:00:00.5 +0900 +0900) must be before ModifiedBefore "
            "(2024-05-01 07:30:00 +0000 UTC)");
  EXPECT_EQ(ValidateModifiedTimeParams(early, early).error().Text(),
            "ModifiedAfter and ModifiedBefore cannot be equal");
}

}  // namespace
}  // namespace velmor::graph
