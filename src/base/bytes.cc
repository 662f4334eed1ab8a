/*
 * Reads and writes binary fields and turns bytes into hexadecimal dumps and back. Every read moves
 * the bit cursor through Advance(), and Require() keeps the first failure, after which reads give
 * zero or an empty view. The reader gathers bits in big-endian order and reverses for little; the
 * writer emits the low byte first and reverses for big.
 */
#include "base/bytes.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace velmor {
namespace {

constexpr size_t kMaxNumberSize = sizeof(uint64_t);
constexpr size_t kMaxNumberBits = kMaxNumberSize * 8;

// Swapping all eight bytes leaves the wanted ones on top, and the shift brings them down: 0x1234
// of size 2 becomes 0x3412. Size 0 is set apart because a shift by 64 is undefined.
uint64_t ReverseBytes(uint64_t value, size_t size) {
  return size == 0 ? 0 : __builtin_bswap64(value) >> (kMaxNumberBits - size * 8);
}

}  // namespace

uint64_t ByteReader::Uint(size_t size, ByteOrder order) {
  if (!Require(size <= kMaxNumberSize, kErrInvalidSize)) return 0;

  const uint64_t value = Bits(size * 8);
  return order == ByteOrder::kBig ? value : ReverseBytes(value, size);
}

int64_t ByteReader::Int(size_t size) {
  const uint64_t value = Uint(size);
  // Covers size 0 and failed reads too, whose sizes would make the shifts below invalid.
  if (value == 0) return 0;

  const size_t unused_bits = kMaxNumberBits - size * 8;
  // Moves the sign bit to the top, then copies it down: 0xFFFFFE of size 3 becomes -2.
  return static_cast<int64_t>(value << unused_bits) >> unused_bits;
}

uint64_t ByteReader::Bits(size_t count) {
  size_t position = position_;
  if (!Require(count <= kMaxNumberBits, kErrInvalidSize) || !Advance(count)) return 0;

  uint64_t value = 0;
  while (position < position_) {
    // Five bits from bit 4 take four from this byte, then one from the next.
    const size_t left_in_byte = 8 - position % 8;
    const size_t taken = std::min(left_in_byte, position_ - position);
    const unsigned bits = ByteAt(data_, position / 8) >> (left_in_byte - taken);
    value = value << taken | (bits & ((1U << taken) - 1));
    position += taken;
  }
  return value;
}

std::string_view ByteReader::Bytes(size_t count) {
  const size_t start = position_ / 8;
  Require(position_ % 8 == 0, kErrInvalidSize);
  Skip(count);
  return failure_ == nullptr ? data_.substr(start, count) : std::string_view();
}

void ByteReader::Skip(size_t count) {
  // Compared in bytes first, since a huge count times 8 could wrap to a small one.
  if (Require(count <= Remaining(), kErrBufferTooShort)) Advance(count * 8);
}

Status ByteReader::Check() const {
  if (failure_ != nullptr) return *failure_;
  return {};
}

bool ByteReader::Require(bool condition, const ErrorKind& failure) {
  if (failure_ == nullptr && !condition) failure_ = &failure;
  return failure_ == nullptr;
}

bool ByteReader::Advance(size_t bits) {
  if (!Require(bits <= RemainingBits(), kErrBufferTooShort)) return false;
  position_ += bits;
  return true;
}

ByteWriter& ByteWriter::Uint(uint64_t value, size_t size, ByteOrder order) {
  if (order == ByteOrder::kBig) value = ReverseBytes(value, size);
  for (size_t index = 0; index < size; ++index, value >>= 8) {
    data_.push_back(static_cast<char>(value));
  }
  return *this;
}

ByteWriter& ByteWriter::Bytes(std::string_view bytes) {
  data_.append(bytes);
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t count) {
  data_.append(count, '\0');
  return *this;
}

std::string DumpBytes(std::string_view bytes) {
  std::string dump;
  for (const char byte : bytes) {
    if (!dump.empty()) dump.push_back(' ');
    // Not format_to(back_inserter): built with clang, that needs a symbol that the packaged fmt,
    // built with g++, lacks.
    dump += fmt::format("{:02X}", static_cast<uint8_t>(byte));
  }
  return dump;
}

std::string BytesFromDump(std::string_view dump) {
  std::string digits(dump);
  std::erase(digits, ' ');

  std::string bytes;
  for (size_t index = 0; index + 2 <= digits.size(); index += 2) {
    const char* pair = digits.data() + index;
    uint8_t byte = 0;
    // Both digits must be consumed, so "6x" ends the loop.
    if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2) break;
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

}  // namespace velmor
