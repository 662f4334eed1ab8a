// Whether the program was built with a sanitizer's runtime, for the few places that must behave
// differently under one. g++ and clang say so in different ways.

#pragma once

namespace velmor {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizingAddresses = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizingAddresses = true;
#else
inline constexpr bool kSanitizingAddresses = false;
#endif
#else
inline constexpr bool kSanitizingAddresses = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizingThreads = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kSanitizingThreads = true;
#else
inline constexpr bool kSanitizingThreads = false;
#endif
#else
inline constexpr bool kSanitizingThreads = false;
#endif

// Looks for leaked memory now, as the address sanitizer does when a program returns from main or
// calls exit, and ends the program with the sanitizer's report and status if it finds any. For a
// program that ends through _exit, which skips that check. Memory that a running thread still
// reaches is not a leak. Does nothing in other builds.
void CheckLeaks();

}  // namespace velmor
