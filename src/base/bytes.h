// Reading and writing the fields of binary messages.
//
// A reader never fails in the middle of a record: once the data has run out, every read gives zero
// or nothing, and Check() tells so afterwards.
//
//   ByteReader reader(frame, ByteOrder::kLittle);
//   const uint16_t command = reader.Uint16();
//   const std::string_view name = reader.Bytes(reader.Uint8());
//   TRY(reader.Check());

#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrBufferTooShort{"buffer too short"};
inline constexpr ErrorKind kErrInvalidSize{"invalid size"};

enum class ByteOrder { kBig, kLittle };

// A cursor over bytes that it does not own; a copy reads on from the same place. Bits run from the
// most significant of each byte to the least, and a number need not start on a byte boundary.
class ByteReader {
 public:
  ByteReader(std::string_view data, ByteOrder order) : data_(data), order_(order) {}

  // A number of `size` bytes, 8 at most, in the reader's byte order or in the one given.
  uint64_t Uint(size_t size) { return Uint(size, order_); }
  uint64_t Uint(size_t size, ByteOrder order);

  // As Uint(), for a number in two's complement.
  int64_t Int(size_t size);

  uint8_t Uint8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t Uint16() { return Uint16(order_); }
  uint16_t Uint16(ByteOrder order) { return static_cast<uint16_t>(Uint(2, order)); }
  uint32_t Uint32() { return static_cast<uint32_t>(Uint(4)); }
  uint64_t Uint64() { return Uint64(order_); }
  uint64_t Uint64(ByteOrder order) { return Uint(8, order); }
  int8_t Int8() { return static_cast<int8_t>(Int(1)); }
  int16_t Int16() { return static_cast<int16_t>(Int(2)); }
  int32_t Int32() { return static_cast<int32_t>(Int(4)); }
  float Float32() { return std::bit_cast<float>(Uint32()); }
  double Float64() { return std::bit_cast<double>(Uint64()); }

  // The next `count` bits, 64 at most, the first being the most significant.
  uint64_t Bits(size_t count);
  bool Bit() { return Bits(1) != 0; }

  // The next `count` bytes, or all that are left. Both must start on a byte boundary.
  std::string_view Bytes(size_t count);
  std::string_view Rest() { return Bytes(Remaining()); }

  void Skip(size_t count);
  void SkipBits(size_t count) { Advance(count); }

  // The unread bytes, a partly read one included.
  size_t Remaining() const { return data_.size() - position_ / 8; }
  size_t RemainingBits() const { return data_.size() * 8 - position_; }

  // The first failure, kErrBufferTooShort or kErrInvalidSize. The cursor stays where it happened.
  Status Check() const;

 private:
  // Each returns false, and records the failure, if this or an earlier step failed.
  bool Require(bool condition, const ErrorKind& failure);
  bool Advance(size_t bits);

  std::string_view data_;
  ByteOrder order_;
  size_t position_ = 0;  // In bits.
  const ErrorKind* failure_ = nullptr;
};

// Builds a message field by field: `ByteWriter(ByteOrder::kBig).Uint8(1).Uint16(2).Take()`.
class ByteWriter {
 public:
  explicit ByteWriter(ByteOrder order) : order_(order) {}

  // The low `size` bytes of `value`, 8 at most, in the writer's byte order or in the one given.
  ByteWriter& Uint(uint64_t value, size_t size) { return Uint(value, size, order_); }
  ByteWriter& Uint(uint64_t value, size_t size, ByteOrder order);

  ByteWriter& Uint8(uint8_t value) { return Uint(value, 1); }
  ByteWriter& Uint16(uint16_t value) { return Uint(value, 2); }
  ByteWriter& Uint16(uint16_t value, ByteOrder order) { return Uint(value, 2, order); }
  ByteWriter& Uint32(uint32_t value) { return Uint(value, 4); }
  ByteWriter& Uint64(uint64_t value) { return Uint(value, 8); }
  ByteWriter& Uint64(uint64_t value, ByteOrder order) { return Uint(value, 8, order); }

  ByteWriter& Bytes(std::string_view bytes);
  ByteWriter& Zeros(size_t count);

  const std::string& Data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  ByteOrder order_;
  std::string data_;
};

// The byte at `index`, which must exist, as a number.
inline uint8_t ByteAt(std::string_view bytes, size_t index) {
  return static_cast<uint8_t>(bytes[index]);
}

// Bytes as they appear in logs: "50 07 0A".
std::string DumpBytes(std::string_view bytes);

// Reads pairs of hexadecimal digits, ignoring blanks, as far as they go: "50 0a 7" is two bytes.
std::string BytesFromDump(std::string_view dump);

}  // namespace velmor
