// The return addresses on the calling thread's stack, and the functions that they lie in.
// Capturing is cheap; names are looked up only when someone asks for them.

#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace velmor {

inline constexpr std::size_t kCallStackDepth = 16;

// Return addresses, innermost first. Places beyond the stack's depth are null.
using CallStack = std::array<const void*, kCallStackDepth>;

// The stack of the function that calls this one: the first address is where that function returns
// to, in its own caller.
CallStack CaptureCallStack();

struct CodeAddress {
  std::string object;    // The program or shared library that holds the address; empty if none.
  std::string function;  // Demangled; empty when the object's symbols do not name it.
};

// What each return address lies in. Names come from the dynamic symbols, else from the object's
// own symbol table when it has not been stripped.
std::vector<CodeAddress> ResolveCallStack(std::span<const void* const> addresses);

}  // namespace velmor
