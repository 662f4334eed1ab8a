// Assertions on Results, and waiting for a condition, for unit tests.

#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

void PrintTo(const Error& error, std::ostream* out);

// The text of a failure, or "" for a success.
template <typename T>
std::string ErrorText(const Result<T>& result) {
  return result ? std::string() : result.error().Text();
}

template <typename T>
testing::AssertionResult IsOk(const Result<T>& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.error().Text();
}

// Reports the failure and ends the running test.
[[noreturn]] void AbandonTest(const Error& error, const char* file, int line);

template <typename T>
T ValueOrAbandon(Result<T> result, const char* file, int line) {
  if (!result) AbandonTest(result.error(), file, line);
  return std::move(result).Take();
}

// Polls `condition` until it holds, and returns false when `limit` passes first.
[[nodiscard]] bool Eventually(const std::function<bool()>& condition, Duration limit = 30s);

}  // namespace velmor

#define ASSERT_OK(...) ASSERT_TRUE(::velmor::IsOk(__VA_ARGS__))
#define EXPECT_OK(...) EXPECT_TRUE(::velmor::IsOk(__VA_ARGS__))

// The value of a Result; a failure ends the test.
#define MUST(...) ::velmor::ValueOrAbandon((__VA_ARGS__), __FILE__, __LINE__)
