// Whether the program was built with a sanitizer's runtime, for the few places that must behave
// differently under one. g++ and clang say so in different ways.

#pragma once

namespace velmor {

#if defined(__has_feature)
#define VELMOR_HAS_FEATURE(name) __has_feature(name)
#else
#define VELMOR_HAS_FEATURE(name) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || VELMOR_HAS_FEATURE(address_sanitizer)
inline constexpr bool kSanitizingAddresses = true;
#else
inline constexpr bool kSanitizingAddresses = false;
#endif

#if defined(__SANITIZE_THREAD__) || VELMOR_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kSanitizingThreads = true;
#else
inline constexpr bool kSanitizingThreads = false;
#endif

#undef VELMOR_HAS_FEATURE

// Looks for leaked memory now, as the address sanitizer does when a program returns from main or
// calls exit, and ends the program with the sanitizer's report and status if it finds any. For a
// program that ends through _exit, which skips that check. Memory that a running thread still
// reaches is not a leak. Does nothing in other builds.
void CheckLeaks();

}  // namespace velmor
