#include "base/error.h"

#include <cerrno>

#include "support/expect.h"

namespace velmor {
namespace {

Result<int> Double(Result<int> input, std::string_view name) {
  return 2 * TRY(std::move(input), "failed to read {}", name);
}

TEST(ErrorTest, WrappingKeepsIdentityAndDetails) {
  EXPECT_EQ(MUST(Double(21, "x")), 42);

  const Result<int> failed = Double(SystemError("open {x}", ENOENT), "x");
  EXPECT_EQ(ErrorText(failed), "failed to read x: open {x}: no such file or directory");
  EXPECT_TRUE(failed.Is(kErrNotFound));
  EXPECT_FALSE(failed.Is(kErrExists));
  EXPECT_EQ(ErrorNumber(failed.error().WithText("other words")), ENOENT);
  EXPECT_FALSE(Error("not found").Is(kErrNotFound));
}

}  // namespace
}  // namespace velmor
