/*
 * Looks functions up in zlib, which the machine must therefore have, and calls them through the
 * pointers found. The failures are checked for the name that was asked for, which comes from the
 * dynamic linker's own message.
 */
#include "base/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expect.h"

namespace velmor {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibraryTest, FindsTheFunctionsOfALibraryByName) {
  for (const SharedLibrary::Options options :
       {SharedLibrary::Options{}, SharedLibrary::Options{.deep_bind = true},
        SharedLibrary::Options{.keep_loaded = true}}) {
    // Without a slash in the name, the dynamic linker searches its usual places.
    auto library = SharedLibrary::Open("libz.so.1", options);
    ASSERT_OK(library);
    auto version = library->Find<const char*()>("zlibVersion");
    ASSERT_OK(version);
    // The pointer is good only while the library is loaded, so the call comes before `library`
    // goes.
    EXPECT_THAT((*version)(), testing::StartsWith("1."));
  }
}

TEST(SharedLibraryTest, SaysWhatIsMissing) {
  EXPECT_THAT(ErrorText(SharedLibrary::Open("/nonexistent/libnothing.so")),
              HasSubstr("/nonexistent/libnothing.so"));
  const SharedLibrary library = MUST(SharedLibrary::Open("libz.so.1"));
  EXPECT_THAT(ErrorText(library.Find<void()>("NoSuchFunction")), HasSubstr("NoSuchFunction"));
}

TEST(SharedLibraryTest, BindsAFunctionPointerOrLeavesItAlone) {
  const SharedLibrary library = MUST(SharedLibrary::Open("libz.so.1"));
  const char* (*version)() = nullptr;
  ASSERT_OK(library.Bind("zlibVersion", version));
  EXPECT_THAT(version(), testing::StartsWith("1."));

  const char* (*missing)() = nullptr;
  EXPECT_THAT(ErrorText(library.Bind("NoSuchFunction", missing)), HasSubstr("NoSuchFunction"));
  // Bind() assigns only after the lookup has succeeded.
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace velmor
