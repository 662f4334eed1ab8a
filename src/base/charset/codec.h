// The inside of this module: one character's way out of an encoding and into it.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace velmor::charset {

// What the front of some bytes means.
struct Decoded {
  size_t size = 0;                                    // 0 when more bytes are needed to tell.
  std::optional<char32_t> code = utf8::kReplacement;  // None for a mark or an escape sequence.
};

inline constexpr Decoded kIncomplete{};

// An object serves one text, in one direction.
class Codec {
 public:
  virtual ~Codec() = default;

  // `bytes` is not empty.
  virtual Decoded Decode(std::string_view bytes) = 0;

  // Appends the character, or returns false when the encoding lacks it.
  virtual bool Encode(char32_t code, std::string& bytes) = 0;

  // Appends what must end an encoded text.
  virtual void Finish(std::string& /*bytes*/) {}
};

std::unique_ptr<Codec> NewShiftJis();
std::unique_ptr<Codec> NewEucJp();
std::unique_ptr<Codec> NewIso2022Jp();

}  // namespace velmor::charset
