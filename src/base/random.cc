#include "base/random.h"

#include <sys/random.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "base/system_call.h"

namespace velmor {

void FillRandom(std::span<char> buffer) {
  while (!buffer.empty()) {
    const ssize_t count =
        RetryInterrupted([&] { return ::getrandom(buffer.data(), buffer.size(), 0); });
    if (count < 0) {
      std::perror("getrandom");
      std::abort();
    }
    buffer = buffer.subspan(count);
  }
}

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  FillRandom(bytes);
  return bytes;
}

uint64_t RandomNumber() {
  std::array<char, sizeof(uint64_t)> bytes{};
  FillRandom(bytes);
  return std::bit_cast<uint64_t>(bytes);
}

}  // namespace velmor
