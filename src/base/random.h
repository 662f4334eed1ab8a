// The system's cryptographic random source. Safe from any thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

// A kernel that has no such source ends the process: nothing sound could be handed out instead.
void FillRandom(std::span<char> buffer);

std::string RandomBytes(size_t count);
uint64_t RandomNumber();

// `count` characters drawn evenly from the 62 ASCII letters and digits.
std::string RandomAlphanumeric(size_t count);

// `count` characters, each drawn evenly from `alphabet`, which holds from 1 to 256 characters.
std::string RandomText(size_t count, std::string_view alphabet);

}  // namespace velmor
