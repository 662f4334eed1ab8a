// The three Japanese codecs. The byte ranges are those of the Encoding Standard's section 12.

#include <cstdint>

#include "base/charset/codec.h"
#include "base/charset/jis_tables.h"

namespace velmor::charset {
namespace {

constexpr char32_t kYenSign = 0xA5;
constexpr char32_t kOverline = 0x203E;
constexpr char32_t kFirstHalfWidth = 0xFF61;
constexpr char32_t kLastHalfWidth = 0xFF9F;
constexpr int kHighFirst = 0xA1;  // Where rows, cells and half-width katakana begin in 8 bits.
constexpr int kHighLast = 0xFE;
constexpr int kHighLastHalfWidth = 0xDF;
constexpr Decoded kBadByte{.size = 1};

int At(std::string_view bytes, size_t index) { return static_cast<uint8_t>(bytes[index]); }
bool In(int64_t value, int64_t first, int64_t last) { return value >= first && value <= last; }
bool IsAscii(int64_t value) { return value < 0x80; }
bool IsHalfWidth(char32_t code) { return In(code, kFirstHalfWidth, kLastHalfWidth); }

// The outcome of a sequence of `size` bytes. An ASCII byte that ends a bad one stands for itself,
// so that a damaged character cannot swallow a delimiter.
Decoded Sequence(std::string_view bytes, size_t size, std::optional<char32_t> code) {
  if (code) return {size, code};
  // 82 2C gives size 1: one U+FFFD for 82, and the comma is decoded next. With 82 FF both bytes go
  // into the one U+FFFD.
  return {.size = IsAscii(At(bytes, size - 1)) ? size - 1 : size};
}

// The byte that stands for `code` in the Roman half of JIS X 0201, where that differs from ASCII.
std::optional<char> RomanByte(char32_t code) {
  if (code == kYenSign) return '\\';
  if (code == kOverline) return '~';
  return std::nullopt;
}

bool Append(std::string& bytes, int64_t byte) {
  bytes += static_cast<char>(byte);
  return true;
}

bool Append(std::string& bytes, BytePair pair) {
  bytes += {pair.lead, pair.trail};
  return true;
}

// Keeps no state: a character is one byte, or a lead byte and a trail byte that together make a
// pointer into the JIS X 0208 index.
class ShiftJis : public Codec {
 public:
  Decoded Decode(std::string_view bytes) override {
    const int lead = At(bytes, 0);
    if (lead <= kLastSingleByte) return {1, lead};
    if (In(lead, kHighFirst, kHighLastHalfWidth)) return {1, kFirstHalfWidth + lead - kHighFirst};
    // Judged before the length, so that a byte that can lead nothing is bad at once instead of
    // waiting for a second.
    if (!In(lead, 0x81, 0x9F) && !In(lead, 0xE0, 0xFC)) return kBadByte;
    if (bytes.size() < 2) return kIncomplete;

    const int trail = At(bytes, 1);
    if (!In(trail, 0x40, 0x7E) && !In(trail, 0x80, 0xFC)) return Sequence(bytes, 2, std::nullopt);
    // The lead bytes form two runs and the trail bytes skip 7F, so each has two offsets. A lead
    // byte has 63 + 125 = 188 trail bytes, and 82 A0 is 1 * 188 + 0xA0 - 0x41 = 283.
    const int pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * kCellsPerLeadByte + trail -
                        (trail < 0x7F ? 0x40 : 0x41);
    return Sequence(bytes, 2, Jis0208Code(pointer));
  }

  bool Encode(char32_t code, std::string& bytes) override {
    if (code <= kLastSingleByte) return Append(bytes, code);
    // Not reversible: Decode() reads these bytes as ASCII, so a yen sign comes back as a
    // backslash.
    if (const std::optional<char> roman = RomanByte(code)) return Append(bytes, *roman);
    if (IsHalfWidth(code)) return Append(bytes, code - kFirstHalfWidth + kHighFirst);

    const std::optional<int> pointer = ShiftJisPointer(code);
    return pointer && Append(bytes, ShiftJisBytes(*pointer));
  }

 private:
  static constexpr int kLastSingleByte = 0x80;
};

class EucJp : public Codec {
 public:
  Decoded Decode(std::string_view bytes) override {
    const int lead = At(bytes, 0);
    if (IsAscii(lead)) return {1, lead};
    if (lead != kHalfWidthLead && lead != kJis0212Lead && !IsRowOrCell(lead)) return kBadByte;
    if (bytes.size() < 2) return kIncomplete;

    const int second = At(bytes, 1);
    if (lead == kHalfWidthLead && In(second, kHighFirst, kHighLastHalfWidth)) {
      return {2, kFirstHalfWidth + second - kHighFirst};
    }
    if (lead == kJis0212Lead && IsRowOrCell(second)) {
      // A third byte is waited for only after a fitting second: 8F 2C is settled at once, as a bad
      // 8F and a comma.
      if (bytes.size() < 3) return kIncomplete;
      return Sequence(bytes, 3, Lookup(Jis0212Code, second, At(bytes, 2)));
    }
    // Also reached by 8E and 8F with an unfit second byte; Lookup() refuses them, since as rows
    // they lie below A1.
    return Sequence(bytes, 2, Lookup(Jis0208Code, lead, second));
  }

  // Never writes three-byte sequences: characters found only in JIS X 0212 can be decoded but not
  // encoded.
  bool Encode(char32_t code, std::string& bytes) override {
    if (IsAscii(code)) return Append(bytes, code);
    if (const std::optional<char> roman = RomanByte(code)) return Append(bytes, *roman);
    if (IsHalfWidth(code)) {
      return Append(bytes, kHalfWidthLead) && Append(bytes, code - kFirstHalfWidth + kHighFirst);
    }

    const std::optional<int> pointer = Jis0208Pointer(code);
    return pointer && Append(bytes, RowAndCell(*pointer, kHighFirst));
  }

 private:
  static constexpr int kHalfWidthLead = 0x8E;
  static constexpr int kJis0212Lead = 0x8F;

  static bool IsRowOrCell(int byte) { return In(byte, kHighFirst, kHighLast); }

  static std::optional<char32_t> Lookup(std::optional<char32_t> (*index)(int), int row, int cell) {
    // Keeps the pointer within the index, which is read without a bounds check. A4 A2 gives 3 * 94
    // + 1 = 283, the same pointer as 82 A0 in Shift_JIS.
    if (!IsRowOrCell(row) || !IsRowOrCell(cell)) return std::nullopt;
    return index((row - kHighFirst) * kCellsPerRow + cell - kHighFirst);
  }
};

// The meaning of a byte depends on `set_`, which escape sequences change. Decoding follows those
// in the bytes and encoding writes its own through Select(), so one object must not do both.
class Iso2022Jp : public Codec {
 public:
  Decoded Decode(std::string_view bytes) override {
    const int byte = At(bytes, 0);
    if (byte == kEscape) return DecodeEscape(bytes);
    if (!IsPlain(byte)) return kBadByte;

    if (set_ == Set::kJis0208) return DecodePair(bytes);
    if (set_ == Set::kKatakana) {
      return In(byte, kFirst, kLastKatakana) ? Decoded{1, kFirstHalfWidth + byte - kFirst}
                                             : kBadByte;
    }
    if (set_ == Set::kRoman && byte == '\\') return {1, kYenSign};
    if (set_ == Set::kRoman && byte == '~') return {1, kOverline};
    return {1, byte};
  }

  bool Encode(char32_t code, std::string& bytes) override {
    if (IsPlain(code)) {
      // ASCII and the Roman set share their bytes except for these two, so other characters need
      // no switch away from Roman.
      if (set_ != Set::kRoman || code == '\\' || code == '~') Select(Set::kAscii, bytes);
      return Append(bytes, code);
    }
    if (const std::optional<char> roman = RomanByte(code)) {
      Select(Set::kRoman, bytes);
      return Append(bytes, *roman);
    }

    // Encode() never selects the katakana set, so half-width forms are written as full-width ones:
    // 0xFF71 is entry 16, ア. Decoding does not bring the half-width form back.
    if (IsHalfWidth(code)) code = kFullWidthKatakana[code - kFirstHalfWidth];
    const std::optional<int> pointer = Jis0208Pointer(code);
    if (!pointer) return false;
    // Comes after the lookup, so that a failure leaves neither an escape sequence nor a changed
    // set behind.
    Select(Set::kJis0208, bytes);
    return Append(bytes, RowAndCell(*pointer, kFirst));
  }

  void Finish(std::string& bytes) override { Select(Set::kAscii, bytes); }

 private:
  enum class Set { kAscii, kRoman, kKatakana, kJis0208 };

  static constexpr int kShiftOut = 0x0E;
  static constexpr int kShiftIn = 0x0F;
  static constexpr int kEscape = 0x1B;
  static constexpr int kFirst = 0x21;
  static constexpr int kLast = 0x7E;
  static constexpr int kLastKatakana = 0x5F;

  // Two sequences choose JIS X 0208. Select() writes the first that fits, so the one ending in B
  // has to stand before the one ending in @.
  static constexpr struct {
    std::string_view sequence;
    Set set;
  } kEscapes[] = {{"\x1B(B", Set::kAscii},
                  {"\x1B(J", Set::kRoman},
                  {"\x1B(I", Set::kKatakana},
                  {"\x1B$B", Set::kJis0208},
                  {"\x1B$@", Set::kJis0208}};

  static constexpr std::u32string_view kFullWidthKatakana =
      U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソ"
      U"タチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
  static_assert(kFullWidthKatakana.size() == kLastHalfWidth - kFirstHalfWidth + 1);

  static bool IsPlain(int64_t code) {
    return IsAscii(code) && code != kShiftOut && code != kShiftIn && code != kEscape;
  }

  Decoded DecodeEscape(std::string_view bytes) {
    for (const auto& escape : kEscapes) {
      if (bytes.starts_with(escape.sequence)) {
        set_ = escape.set;
        return {escape.sequence.size(), std::nullopt};
      }
      // 1B 24 can still become 1B 24 42, so it has to wait for more bytes.
      if (escape.sequence.starts_with(bytes)) return kIncomplete;
    }
    // Only the escape byte is bad; what follows is decoded in the current set.
    return kBadByte;
  }

  static Decoded DecodePair(std::string_view bytes) {
    const int row = At(bytes, 0);
    if (!In(row, kFirst, kLast)) return kBadByte;
    if (bytes.size() < 2) return kIncomplete;

    const int cell = At(bytes, 1);
    // The escape stays unread, so that the next call can act on the sequence it may begin.
    if (cell == kEscape) return kBadByte;
    if (!In(cell, kFirst, kLast)) return {.size = 2};
    const int pointer = (row - kFirst) * kCellsPerRow + cell - kFirst;
    return {2, Jis0208Code(pointer).value_or(utf8::kReplacement)};
  }

  void Select(Set set, std::string& bytes) {
    for (const auto& escape : kEscapes) {
      // After a match `set_` equals `set`, so nothing more is appended; if they were equal from
      // the start, nothing is.
      if (escape.set != set || set_ == set) continue;
      bytes += escape.sequence;
      set_ = set;
    }
  }

  Set set_ = Set::kAscii;
};

}  // namespace

std::unique_ptr<Codec> NewShiftJis() { return std::make_unique<ShiftJis>(); }
std::unique_ptr<Codec> NewEucJp() { return std::make_unique<EucJp>(); }
std::unique_ptr<Codec> NewIso2022Jp() { return std::make_unique<Iso2022Jp>(); }

}  // namespace velmor::charset
