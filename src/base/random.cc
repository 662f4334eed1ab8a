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

std::string RandomAlphanumeric(size_t count) {
  return RandomText(count, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

std::string RandomText(size_t count, std::string_view alphabet) {
  // Bytes from the highest multiple of the alphabet's size up are drawn again, so that every
  // character is as likely: for 62 characters, those from 248 up.
  const unsigned limit = 256 / alphabet.size() * alphabet.size();
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    for (const char byte : RandomBytes(count - text.size())) {
      const auto value = static_cast<unsigned char>(byte);
      if (value < limit && text.size() < count) text += alphabet[value % alphabet.size()];
    }
  }
  return text;
}

}  // namespace velmor
