#include "value/msgpack.h"

#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "base/bytes.h"

namespace velmor::msgpack {
namespace {

// The first byte of a value. A tag named for a size is followed by those of the doubled sizes.
enum Tag : uint8_t {
  kFixMap = 0x80,
  kFixArray = 0x90,
  kFixText = 0xA0,
  kNil = 0xC0,
  kFalse = 0xC2,
  kTrue = 0xC3,
  kBytes8 = 0xC4,
  kExtension8 = 0xC7,
  kFloat32 = 0xCA,
  kFloat64 = 0xCB,
  kUint8 = 0xCC,
  kInt8 = 0xD0,
  kNegativeFixInt = 0xE0,
};

// The forms of something that has a length.
struct Family {
  uint8_t fix_tag;  // Plus the length, for lengths below `fix_limit`.
  size_t fix_limit;
  uint8_t first_tag;  // Followed by a length of `first_size` bytes.
  size_t first_size;
};

constexpr Family kTexts = {kFixText, 32, 0xD9, 1};
constexpr Family kBytes = {0, 0, kBytes8, 1};
constexpr Family kArrays = {kFixArray, 16, 0xDC, 2};
constexpr Family kMaps = {kFixMap, 16, 0xDE, 2};

constexpr size_t kLargestLengthSize = 4;
constexpr int64_t kLowestFixInt = -32;
constexpr int64_t kHighestFixInt = 127;
constexpr uint8_t kTimeExtension = 5;
constexpr uint8_t kTimeSize = 12;
constexpr uint32_t kNanosecondsPerSecond = 1'000'000'000;

Error TooDeep() { return Error("msgpack: exceeded max depth"); }

// How a tag of `family` gives its length: zero when the tag holds it, else the size of the length
// that follows. Nothing when the tag is not of the family.
std::optional<size_t> LengthSize(const Family& family, uint8_t tag) {
  if (tag >= family.fix_tag && tag < family.fix_tag + family.fix_limit) return 0;
  uint8_t candidate = family.first_tag;
  for (size_t size = family.first_size; size <= kLargestLengthSize; size *= 2, ++candidate) {
    if (tag == candidate) return size;
  }
  return std::nullopt;
}

class Encoder {
 public:
  Status Write(const Value& value, int depth) {
    if (depth > kMaxNesting) return TooDeep();

    switch (value.GetKind()) {
      case Value::Kind::kText:
        return WriteBytes(kTexts, *value.IfText());
      case Value::Kind::kDecimal:
        return WriteBytes(kTexts, value.IfDecimal()->ShortestText());
      case Value::Kind::kBytes:
        return WriteBytes(kBytes, *value.IfBytes());
      case Value::Kind::kList:
        TRY(WriteLength(kArrays, value.Elements().size()));
        for (const Value& element : value.Elements()) TRY(Write(element, depth + 1));
        return {};
      case Value::Kind::kObject:
        TRY(WriteLength(kMaps, value.Members().size()));
        for (const auto& [key, member] : value.MembersInOrder()) {
          TRY(WriteBytes(kTexts, key));
          TRY(Write(member, depth + 1));
        }
        return {};
      default:
        WriteFixedSize(value);
        return {};
    }
  }

  std::string Take() { return out_.Take(); }

 private:
  void WriteFixedSize(const Value& value) {
    if (const bool* flag = value.IfBool()) {
      out_.Uint8(*flag ? kTrue : kFalse);
    } else if (const int64_t* number = value.IfInt()) {
      WriteSigned(*number);
    } else if (const uint64_t* natural = value.IfUint()) {
      WriteUnsigned(*natural);
    } else if (const float* single = value.IfFloat32()) {
      out_.Uint8(kFloat32).Uint32(std::bit_cast<uint32_t>(*single));
    } else if (const double* real = value.IfDouble()) {
      out_.Uint8(kFloat64).Uint64(std::bit_cast<uint64_t>(*real));
    } else if (const Time* time = value.IfTime()) {
      out_.Uint8(kExtension8).Uint8(kTimeSize).Uint8(kTimeExtension);
      out_.Uint64(time->Unix()).Uint32(time->Nanosecond());
    } else if (const Duration* duration = value.IfDuration()) {
      WriteSigned(duration->count());
    } else {
      out_.Uint8(kNil);
    }
  }

  void WriteSigned(int64_t number) {
    if (number >= kLowestFixInt && number <= kHighestFixInt) {
      out_.Uint(number, 1);
      return;
    }
    const uint64_t magnitude = number < 0 ? ~number : number;
    WriteInteger(kInt8, number, std::bit_width(magnitude) + 1);
  }

  void WriteUnsigned(uint64_t number) {
    if (number <= kHighestFixInt) return WriteSigned(static_cast<int64_t>(number));
    WriteInteger(kUint8, number, std::bit_width(number));
  }

  void WriteInteger(uint8_t first_tag, uint64_t number, size_t bits) {
    const size_t size = std::bit_ceil((bits + 7) / 8);
    out_.Uint8(first_tag + std::countr_zero(size)).Uint(number, size);
  }

  Status WriteLength(const Family& family, size_t length) {
    if (length < family.fix_limit) {
      out_.Uint8(family.fix_tag + length);
      return {};
    }

    uint8_t tag = family.first_tag;
    for (size_t size = family.first_size; size <= kLargestLengthSize; size *= 2, ++tag) {
      if (length >> (size * 8) != 0) continue;
      out_.Uint8(tag).Uint(length, size);
      return {};
    }
    return kErrTooLarge;
  }

  Status WriteBytes(const Family& family, std::string_view bytes) {
    TRY(WriteLength(family, bytes.size()));
    out_.Bytes(bytes);
    return {};
  }

  ByteWriter out_{ByteOrder::kBig};
};

// What a decoded value costs beside its texts: the value itself, and for a member also its key and
// the node of the map that holds it.
constexpr size_t kElementCost = sizeof(Value);
constexpr size_t kMemberCost = sizeof(Object::node_type) + sizeof(Object::value_type) + 32;

class Decoder {
 public:
  Decoder(Reader& reader, Budget* budget) : reader_(reader), budget_(budget) {}

  Result<Value> ReadWhole() {
    const auto tag = static_cast<uint8_t>(TRY(ReadNumber(1)));
    Result<Value> value = ReadTagged(tag, 0);
    if (value.Is(kErrEndOfStream)) return kErrUnexpectedEnd;
    return value;
  }

 private:
  Result<Value> ReadNested(int depth) {
    if (depth > kMaxNesting) return TooDeep();
    return ReadTagged(static_cast<uint8_t>(TRY(ReadNumber(1))), depth);
  }

  Status Spend(size_t bytes) { return budget_ != nullptr ? budget_->Spend(bytes) : Status(); }

  Result<Value> ReadTagged(uint8_t tag, int depth) {
    TRY(Spend(kElementCost));
    if (const auto length = TRY(ReadLength(kMaps, tag))) return ReadMap(*length, depth + 1);
    if (const auto length = TRY(ReadLength(kArrays, tag))) return ReadArray(*length, depth + 1);
    return ReadScalar(tag);
  }

  Result<Value> ReadScalar(uint8_t tag) {
    if (tag <= kHighestFixInt || tag >= kNegativeFixInt) return Value(static_cast<int8_t>(tag));
    if (const auto length = TRY(ReadLength(kTexts, tag))) return Value(TRY(ReadText(*length)));
    if (const auto length = TRY(ReadLength(kBytes, tag)))
      return Value(Blob{TRY(ReadText(*length))});
    if (tag >= kUint8 && tag < kInt8) return Value(TRY(ReadNumber(1U << (tag - kUint8))));
    if (tag >= kInt8 && tag < kInt8 + 4) return ReadSigned(1U << (tag - kInt8));

    switch (tag) {
      case kNil:
        return Value();
      case kFalse:
      case kTrue:
        return Value(tag == kTrue);
      case kFloat32:
        return Value(std::bit_cast<float>(static_cast<uint32_t>(TRY(ReadNumber(4)))));
      case kFloat64:
        return Value(std::bit_cast<double>(TRY(ReadNumber(8))));
      case kExtension8:
        return ReadTime();
      default:
        return Errorf("msgpack: unsupported type prefix 0x{:02x}", tag);
    }
  }

  // The text would take up its length, so one longer than the budget is refused before it is read.
  Result<std::string> ReadText(uint64_t length) {
    TRY(Spend(length));
    return ReadExactly(reader_, length);
  }

  Result<uint64_t> ReadNumber(size_t size) {
    std::array<char, 8> bytes{};
    TRY(ReadFull(reader_, std::span(bytes).first(size)));
    return ByteReader({bytes.data(), size}, ByteOrder::kBig).Uint(size);
  }

  Result<Value> ReadSigned(size_t size) {
    const size_t unused_bits = 64 - size * 8;
    return Value(static_cast<int64_t>(TRY(ReadNumber(size)) << unused_bits) >> unused_bits);
  }

  // Nothing when `tag` is not of the family.
  Result<std::optional<uint64_t>> ReadLength(const Family& family, uint8_t tag) {
    const std::optional<size_t> size = LengthSize(family, tag);
    if (!size) return std::optional<uint64_t>();
    if (*size == 0) return std::optional<uint64_t>(tag - family.fix_tag);
    return std::optional(TRY(ReadNumber(*size)));
  }

  Result<Value> ReadTime() {
    const uint64_t size = TRY(ReadNumber(1));
    const uint64_t type = TRY(ReadNumber(1));
    if (type != kTimeExtension || size != kTimeSize) {
      return Errorf("msgpack: unsupported extension of type {} and {} bytes", type, size);
    }

    const auto seconds = static_cast<int64_t>(TRY(ReadNumber(8)));
    const uint64_t nanoseconds = TRY(ReadNumber(4));
    if (nanoseconds >= kNanosecondsPerSecond) return Error("msgpack: invalid time");
    return Value(Time::FromUnix(seconds, static_cast<int64_t>(nanoseconds)).Local());
  }

  Result<Value> ReadArray(uint64_t length, int depth) {
    List elements;
    for (; length > 0; --length) elements.push_back(TRY(ReadNested(depth)));
    return Value(std::move(elements));
  }

  Result<Value> ReadMap(uint64_t length, int depth) {
    Object members;
    for (; length > 0; --length) {
      TRY(Spend(kMemberCost));
      std::string key = TRY(ReadKey(depth));
      members.insert_or_assign(members.end(), std::move(key), TRY(ReadNested(depth)));
    }
    return Value(std::move(members));
  }

  // A key is read straight into its text; anything else is read whole, to be named in the error.
  Result<std::string> ReadKey(int depth) {
    if (depth > kMaxNesting) return TooDeep();
    const auto tag = static_cast<uint8_t>(TRY(ReadNumber(1)));
    if (LengthSize(kTexts, tag)) {
      TRY(Spend(kElementCost));
      return ReadText(*TRY(ReadLength(kTexts, tag)));
    }
    const Value key = TRY(ReadTagged(tag, depth));
    return Errorf("msgpack: map key of type {}", key.TypeName());
  }

  Reader& reader_;
  Budget* budget_;
};

}  // namespace

Status Budget::Spend(size_t bytes) {
  if (bytes > left_) return Errorf(kErrTooLarge, "msgpack: more than {} bytes", limit_);
  left_ -= bytes;
  return {};
}

Status Append(std::string& out, const Value& value) {
  out += TRY(Encode(value));
  return {};
}

Result<std::string> Encode(const Value& value) {
  Encoder encoder;
  TRY(encoder.Write(value, 0));
  return encoder.Take();
}

Result<Value> Read(Reader& reader) { return Decoder(reader, nullptr).ReadWhole(); }

Result<Value> Read(Reader& reader, Budget& budget) { return Decoder(reader, &budget).ReadWhole(); }

Result<Value> Decode(std::string_view bytes) {
  StringReader reader{std::string(bytes)};
  return Read(reader);
}

Result<Value> Decode(std::string_view bytes, Budget& budget) {
  StringReader reader{std::string(bytes)};
  return Read(reader, budget);
}

}  // namespace velmor::msgpack
