// Cyclic redundancy checks, and the variants that the hub's serial protocols use:
//
//   const uint8_t checksum = kCrc8Maxim(frame);

#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace velmor {

// One variant, as wide as `Word`. Its table is built at compile time.
template <std::unsigned_integral Word>
class Crc {
 public:
  // The parameters as the usual catalogues give them.
  struct Model {
    Word polynomial = 0;  // Most significant bit first, also for a reflected variant.
    Word initial = 0;
    bool reflected = false;
    Word final_xor = 0;
  };

  constexpr explicit Crc(const Model& model) : model_(model) {
    for (size_t index = 0; index < table_.size(); ++index) {
      const auto byte = static_cast<Word>(index);
      table_[index] = model.reflected ? Reflect(Divide(Reflect(byte)))
                                      : Divide(static_cast<Word>(byte << (kBits - 8)));
    }
  }

  // The checksum of `data`.
  constexpr Word operator()(std::string_view data) const {
    return Update(Initial(), data) ^ model_.final_xor;
  }

  // For data that comes in pieces: the running value before any data, and after `data`. The final
  // XOR is not applied.
  constexpr Word Initial() const {
    return model_.reflected ? Reflect(model_.initial) : model_.initial;
  }
  constexpr Word Update(Word value, std::string_view data) const {
    for (const char byte : data) {
      const uint64_t wide = value;
      const uint64_t leaving = model_.reflected ? wide : wide >> (kBits - 8);
      const uint64_t staying = model_.reflected ? wide >> 8 : wide << 8;
      value = static_cast<Word>(staying ^ table_[(leaving ^ static_cast<uint8_t>(byte)) & 0xFF]);
    }
    return value;
  }

 private:
  static constexpr int kBits = std::numeric_limits<Word>::digits;

  static constexpr Word Reflect(Word value) {
    Word reflected = 0;
    for (int bit = 0; bit < kBits; ++bit) {
      reflected = static_cast<Word>(reflected << 1 | (value >> bit & 1));
    }
    return reflected;
  }

  // Eight steps of the polynomial division.
  constexpr Word Divide(Word value) const {
    for (int step = 0; step < 8; ++step) {
      const bool carry = value >> (kBits - 1) != 0;
      value = static_cast<Word>(value << 1 ^ (carry ? model_.polynomial : 0));
    }
    return value;
  }

  Model model_;
  std::array<Word, 256> table_{};
};

inline constexpr Crc<uint8_t> kCrc8({.polynomial = 0x07});
inline constexpr Crc<uint8_t> kCrc8Maxim({.polynomial = 0x31, .reflected = true});
inline constexpr Crc<uint16_t> kCrc16Xmodem({.polynomial = 0x1021});
inline constexpr Crc<uint16_t> kCrc16Modbus({.polynomial = 0x8005,
                                             .initial = 0xFFFF,
                                             .reflected = true});
inline constexpr Crc<uint32_t> kCrc32(
    {.polynomial = 0x04C11DB7, .initial = 0xFFFFFFFF, .reflected = true, .final_xor = 0xFFFFFFFF});

}  // namespace velmor
