// The system's cryptographic random source. Safe from any thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmor {

// A kernel that has no such source ends the process: nothing sound could be handed out instead.
void FillRandom(std::span<char> buffer);

std::string RandomBytes(size_t count);
uint64_t RandomNumber();

// `count` characters drawn evenly from the 62 ASCII letters and digits.
std::string RandomAlphanumeric(size_t count);

}  // namespace velmor
