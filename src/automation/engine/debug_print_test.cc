#include "automation/engine/debug_print.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::action {
namespace {

TEST(DebugPrintTest, ShowsEachLeafWithItsTypeButNoCredentialOfARequest) {
  const Value request = MUST(json::Parse(
      R"({"Header": {"Authorization": ["Basic dXNlcjpwYXNz"], "cookie": ["s=1"], "X-A": ["1"]},)"
      R"( "Body": [1.5, true]})"));
  EXPECT_THAT(PrintLines(request),
              testing::ElementsAre("{", "  Body: [", "    1.5(float64)", "    true(bool)", "  ]",
                                   "  Header: {", "    Authorization: (hidden value)", "    X-A: [",
                                   "      \"1\"(string)", "    ]", "    cookie: (hidden value)",
                                   "  }", "}"));
}

}  // namespace
}  // namespace velmor::action
