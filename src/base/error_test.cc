/*
 * Checks that kinds and error numbers survive wrapping, and that reading the wrong side of a
 * Result throws the failure it holds where there is one.
 */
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

  // The braces in the operation would break the wrapping if the inner text were formatted again.
  const Result<int> failed = Double(SystemError("open {x}", ENOENT), "x");
  EXPECT_EQ(ErrorText(failed), "failed to read x: open {x}: no such file or directory");
  EXPECT_TRUE(failed.Is(kErrNotFound));
  EXPECT_FALSE(failed.Is(kErrExists));
  EXPECT_EQ(ErrorNumber(failed.error().WithText("other words")), ENOENT);
  // The same words without the kind do not match.
  EXPECT_FALSE(Error("not found").Is(kErrNotFound));
}

TEST(ErrorTest, ReadingTheValueOfAFailureFailsWithThatFailure) {
  const Result<std::string> failed = SystemError("open sock.log", ENXIO);
  const Result<size_t> size = CatchExceptions([&]() -> Result<size_t> { return failed->size(); });
  EXPECT_EQ(ErrorText(size), "open sock.log: no such device or address");
  EXPECT_EQ(ErrorNumber(size.error()), ENXIO);

  Result<std::string> missing = Error(kErrNotFound);
  // Reading through an rvalue is a separate access path, and it must be checked as well.
  const auto taken = CatchExceptions([&]() -> Result<std::string> { return *std::move(missing); });
  EXPECT_TRUE(taken.Is(kErrNotFound));
  EXPECT_THROW((void)missing.value(), FailedResultRead);

  const Status done;
  EXPECT_THROW((void)done.error(), FailedResultRead);
}

}  // namespace
}  // namespace velmor
