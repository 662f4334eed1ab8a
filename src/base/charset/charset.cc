/*
 * Converts text between UTF-8 and a named encoding, whole or as a stream, through a codec that
 * handles one character at a time. DecodeSome() and EncodeSome() drive the codec until the input
 * ends or a character is cut short, and hand back the rest. The stream classes keep that rest and
 * put it before their next chunk; the whole-text functions pass `last` at once, so nothing stays
 * over. A codec may carry state, hence each conversion makes its own.
 */
#include "base/charset/charset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "base/charset/codec.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::charset {
namespace {

constexpr size_t kChunkSize = 4096;
constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr int kLongestUtf8 = 4;

// Whether `bytes` is the beginning of a UTF-8 sequence whose end is still to come.
bool IsCutShort(std::string_view bytes) {
  // The leading one bits of the first byte give the length of a sequence: E3 81 has three and
  // holds two bytes, so it is cut short, while E3 41 is not, as 41 cannot continue it. ASCII gives
  // 0 and a stray continuation byte 1, which are never more than the bytes at hand. `bytes` must
  // not be empty.
  const auto leading_ones = [](char byte) { return std::countl_one(static_cast<uint8_t>(byte)); };
  const int size = leading_ones(bytes.front());
  return size <= kLongestUtf8 && std::cmp_less(bytes.size(), size) &&
         std::ranges::all_of(bytes.substr(1), [&](char byte) { return leading_ones(byte) == 1; });
}

class Utf8 : public Codec {
 public:
  Decoded Decode(std::string_view bytes) override {
    if (IsCutShort(bytes)) return kIncomplete;
    const utf8::Character character = utf8::DecodeFirst(bytes);
    // Cleared only once a character is complete, so a mark that is split between two reads is
    // still seen as the first.
    const bool first = std::exchange(at_start_, false);
    if (first && character.code == kByteOrderMark) return {character.size, std::nullopt};
    return {character.size, character.code};
  }

  bool Encode(char32_t code, std::string& bytes) override {
    utf8::Append(bytes, code);
    return true;
  }

 private:
  bool at_start_ = true;
};

Result<std::unique_ptr<Codec>> NewCodec(std::string_view encoding) {
  constexpr struct {
    std::string_view name;
    std::unique_ptr<Codec> (*make)();
  } kCodecs[] = {
      {"shift_jis", NewShiftJis}, {"shift-jis", NewShiftJis},  {"shiftjis", NewShiftJis},
      {"sjis", NewShiftJis},      {"euc-jp", NewEucJp},        {"euc_jp", NewEucJp},
      {"eucjp", NewEucJp},        {"iso2022jp", NewIso2022Jp}, {"iso-2022-jp", NewIso2022Jp},
  };

  // These names are compared exactly, so "Utf-8" is neither here nor in the table and fails.
  if (IsNativeEncoding(encoding)) return std::make_unique<Utf8>();
  for (const auto& codec : kCodecs) {
    if (EqualsIgnoreCase(codec.name, encoding)) return codec.make();
  }
  return Errorf(kErrUnknownEncoding, "unknown encoding: {}", Quote(encoding));
}

// Appends the text of `bytes` and gives what is left: a character cut short, unless `last`.
std::string_view DecodeSome(Codec& codec, std::string_view bytes, bool last, std::string& text) {
  while (!bytes.empty()) {
    const Decoded decoded = codec.Decode(bytes);
    if (decoded.size == 0 && !last) break;
    if (decoded.code) utf8::Append(text, *decoded.code);
    // An incomplete end of the last bytes is dropped whole, after the one U+FFFD that kIncomplete
    // carries.
    bytes.remove_prefix(decoded.size == 0 ? bytes.size() : decoded.size);
  }
  return bytes;
}

// The reverse of DecodeSome().
Result<std::string_view> EncodeSome(Codec& codec, std::string_view text, bool last,
                                    std::string& bytes) {
  while (!text.empty() && (last || !IsCutShort(text))) {
    const utf8::Character character = utf8::DecodeFirst(text);
    // The characters before this one are already in `bytes` when it fails.
    if (!codec.Encode(character.code, bytes)) return kErrUnrepresentable;
    text.remove_prefix(character.size);
  }
  if (last) codec.Finish(bytes);
  return text;
}

class StreamDecoder : public Reader {
 public:
  StreamDecoder(Reader& source, std::unique_ptr<Codec> codec)
      : source_(source), codec_(std::move(codec)) {}

  // Refills until there is text or the source ends, since a chunk may hold only a mark or part of
  // a character, and a count of 0 would tell the caller that the text is over.
  Result<size_t> Read(std::span<char> buffer) override {
    while (position_ == text_.size() && !ended_) TRY(Refill());
    const size_t count = text_.copy(buffer.data(), buffer.size(), position_);
    position_ += count;
    return count;
  }

 private:
  Status Refill() {
    std::array<char, kChunkSize> chunk;
    const size_t count = TRY(source_.Read(chunk));
    // A read of nothing is the end, and makes DecodeSome() turn what is still pending into text.
    ended_ = count == 0;
    pending_.append(chunk.data(), count);

    text_.clear();
    position_ = 0;
    // The rest is a view into `pending_` itself, so it is copied before being assigned.
    pending_ = std::string(DecodeSome(*codec_, pending_, ended_, text_));
    return {};
  }

  Reader& source_;
  std::unique_ptr<Codec> codec_;
  std::string pending_;
  std::string text_;
  size_t position_ = 0;
  bool ended_ = false;
};

class StreamEncoder : public EncodingWriter {
 public:
  StreamEncoder(Writer& target, std::unique_ptr<Codec> codec)
      : target_(target), codec_(std::move(codec)) {}

  Status Write(std::string_view data) override {
    for (size_t start = 0; start < data.size(); start += kChunkSize) {
      TRY(PassOn(data.substr(start, kChunkSize), /*last=*/false));
    }
    return {};
  }

  // Needed even after complete text: EncodeSome() calls the codec's Finish() only when `last` is
  // set.
  Status Close() override { return PassOn({}, /*last=*/true); }

 private:
  Status PassOn(std::string_view chunk, bool last) {
    const std::string text = std::exchange(pending_, {}).append(chunk);
    std::string bytes;
    const Result<std::string_view> rest = EncodeSome(*codec_, text, last, bytes);
    // Also before a failure: the codec's state counts these bytes as written.
    if (!bytes.empty()) TRY(target_.Write(bytes));
    // The rest points into `text`, which ends with this call, so `pending_` takes a copy.
    pending_ = TRY(rest);
    return {};
  }

  Writer& target_;
  std::unique_ptr<Codec> codec_;
  std::string pending_;
};

}  // namespace

bool IsNativeEncoding(std::string_view encoding) {
  return encoding == "utf8" || encoding == "utf-8" || encoding == "UTF8" || encoding == "UTF-8";
}

Result<std::string> Decode(std::string_view bytes, std::string_view encoding) {
  std::string text;
  if (IsNativeEncoding(encoding)) {
    // Most such bytes are valid already, and are their own text but for a byte order mark; the
    // others are measured first, so that the text is made at its size rather than grown.
    if (const std::optional<std::string_view> valid = ValidUtf8Text(bytes)) {
      return std::string(*valid);
    }
    size_t size = 0;
    for (std::string_view rest = bytes; !rest.empty();) {
      const utf8::Character character = utf8::DecodeFirst(rest);
      // A single bad byte such as FF becomes the three bytes of U+FFFD, so the text can be longer
      // than its source.
      size += character.valid ? character.size : utf8::kReplacementText.size();
      rest.remove_prefix(character.size);
    }
    text.reserve(size);
  }
  DecodeSome(*TRY(NewCodec(encoding)), bytes, /*last=*/true, text);
  return text;
}

std::optional<std::string_view> ValidUtf8Text(std::string_view bytes) {
  if (!utf8::IsValid(bytes)) return std::nullopt;
  return TrimPrefix(bytes, "\uFEFF");
}

Result<std::string> Encode(std::string_view text, std::string_view encoding) {
  const std::unique_ptr<Codec> codec = TRY(NewCodec(encoding));
  std::string bytes;
  TRY(EncodeSome(*codec, text, /*last=*/true, bytes));
  return bytes;
}

Result<std::unique_ptr<Reader>> NewReader(Reader& source, std::string_view encoding) {
  return std::make_unique<StreamDecoder>(source, TRY(NewCodec(encoding)));
}

Result<std::unique_ptr<EncodingWriter>> NewWriter(Writer& target, std::string_view encoding) {
  return std::make_unique<StreamEncoder>(target, TRY(NewCodec(encoding)));
}

}  // namespace velmor::charset
