#include "value/json_tokens.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "base/memory_account.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/json.h"

namespace velmor::json {
namespace {

using Shape = Input::Shape;

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kBetweenTokens = " \t\r\n,:";
constexpr size_t kUnicodeEscapeSize = 6;  // \uXXXX

// What a decoded text holds beside its std::string.
size_t TextCost(const std::string& text) {
  constexpr size_t kInPlace = 15;  // What std::string holds without allocating.
  return text.size() > kInPlace ? text.capacity() + 1 : 0;
}

// The end of the text that begins with the quote at `begin`, or of `text` when it has none.
size_t EndOfText(std::string_view text, size_t begin) {
  for (size_t at = begin + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Receives the events of RapidJSON's iterative reader, which reports a bracket just before taking
// it from the stream and anything else just after.
class Collector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
 public:
  Collector(std::string_view text, const rapidjson::MemoryStream& stream, Tokens& out,
            size_t max_cost, int max_nesting)
      : text_(text), stream_(stream), out_(out), max_cost_(max_cost), max_nesting_(max_nesting) {}

  // Whether the decoded texts made the tokens cost more than they may, which stopped the reader.
  bool TooCostly() const { return too_costly_; }

  bool Null() { return AddScalar(Shape::kNull); }
  bool Bool(bool) { return AddScalar(Shape::kBool); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return AddScalar(Shape::kNumber); }
  bool StartObject() { return Open(Shape::kObject); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Shape::kList); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool String(const char* data, rapidjson::SizeType size, bool) {
    AddScalar(Shape::kText);
    Token& token = out_.tokens.back();
    const std::string_view decoded(data, size);
    if (decoded != out_.Text(token) || !utf8::IsValid(decoded)) {
      out_.decoded_texts.push_back(utf8::Repair(decoded));
      token.decoded = out_.decoded_texts.size();
      decoded_cost_ += TextCost(out_.decoded_texts.back());
      const size_t cost = out_.tokens.capacity() * sizeof(Token) +
                          out_.decoded_texts.capacity() * sizeof(std::string) + decoded_cost_;
      too_costly_ = cost > max_cost_;
    }
    return !too_costly_;
  }

 private:
  bool AddScalar(Shape shape) {
    const size_t begin = text_.find_first_not_of(kBetweenTokens, position_);
    position_ = stream_.Tell();
    out_.tokens.push_back(Token{.begin = static_cast<uint32_t>(begin),
                                .size = static_cast<uint32_t>(position_ - begin),
                                .shape = static_cast<uint32_t>(shape),
                                .decoded = 0});
    return true;
  }

  // Until it is closed, a list or an object keeps the place of the one around it in its extent, so
  // that the open ones form a stack without a container of their own.
  bool Open(Shape shape) {
    out_.tokens.push_back(Token{.begin = static_cast<uint32_t>(stream_.Tell()),
                                .extent = static_cast<uint32_t>(innermost_),
                                .shape = static_cast<uint32_t>(shape),
                                .decoded = 0});
    innermost_ = out_.tokens.size() - 1;
    position_ = stream_.Tell() + 1;
    return ++depth_ <= max_nesting_;
  }

  bool Close() {
    position_ = stream_.Tell() + 1;
    Token& token = out_.tokens[innermost_];
    token.size = static_cast<uint32_t>(position_ - token.begin);
    const size_t place = std::exchange(innermost_, token.extent);
    token.extent = static_cast<uint32_t>(out_.tokens.size() - place);
    --depth_;
    return true;
  }

  std::string_view text_;
  const rapidjson::MemoryStream& stream_;
  Tokens& out_;
  size_t innermost_ = 0;  // The place of the innermost open list or object.
  int depth_ = 0;
  size_t position_ = 0;
  size_t max_cost_;
  int max_nesting_;
  size_t decoded_cost_ = 0;
  bool too_costly_ = false;
};

// The number of tokens of the first value of `text`, from the characters outside texts that
// precede all but the first: a comma, a colon, or a bracket that opens a list or an object that is
// not empty. It is exact for valid JSON, so that the tokens take their room once; for text that is
// not, it may be more, but never more than the text's size.
size_t ExpectedTokens(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{')) return 1;
  size_t expected = 1;
  size_t depth = 0;
  for (size_t at = first; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        at = EndOfText(text, at) - 1;
        break;
      case ',':
      case ':':
        ++expected;
        break;
      case '[':
      case '{': {
        ++depth;
        const size_t next = text.find_first_not_of(kWhiteSpace, at + 1);
        if (next != std::string_view::npos && text[next] != ']' && text[next] != '}') ++expected;
        break;
      }
      case ']':
      case '}':
        if (depth == 0 || --depth == 0) return expected;
        break;
      default:
        break;
    }
  }
  return expected;
}

// The allocator of the reader's stack, which is one block at a time: it starts in `room` and moves
// to the heap when it outgrows that, where each growth replaces the block, so that a large text
// takes about its own size while it is decoded and nothing once the reader is done.
class StackRoom {
 public:
  StackRoom() = default;  // All on the heap; the reader makes one when it is given none.
  explicit StackRoom(std::span<char> room) : room_(room) {}
  StackRoom(const StackRoom&) = delete;
  StackRoom& operator=(const StackRoom&) = delete;
  ~StackRoom() { ChargedFree(heap_); }

  void* Malloc(size_t size) { return Realloc(nullptr, 0, size); }

  // `original` is the block given last, or null before the first.
  void* Realloc(void* original, size_t original_size, size_t size) {
    const bool in_room = original != nullptr && original == room_.data();
    if ((original == nullptr || in_room) && size <= room_.size()) return room_.data();
    void* grown = ChargedRealloc(heap_, size);
    if (grown == nullptr) return nullptr;
    if (in_room) std::memcpy(grown, original, original_size);
    return heap_ = grown;
  }

  static void Free(void* /*block*/) {}

 private:
  std::span<char> room_;
  void* heap_ = nullptr;
};

enum class Surrogate { kNone, kHigh, kLow };

Surrogate SurrogateAt(std::string_view text, size_t position) {
  if (position + kUnicodeEscapeSize > text.size() || text.substr(position, 2) != "\\u") {
    return Surrogate::kNone;
  }
  unsigned unit = 0;
  std::from_chars(&text[position + 2], text.data() + position + kUnicodeEscapeSize, unit, 16);
  if (unit < 0xD800 || unit > 0xDFFF) return Surrogate::kNone;
  return unit < 0xDC00 ? Surrogate::kHigh : Surrogate::kLow;
}

// Scripts that cut a text inside an emoji send half a surrogate pair, which RapidJSON refuses.
// Gives a copy of equal length with \ufffd for each such half, or nothing when there is none.
std::string WithoutLoneSurrogates(std::string_view text) {
  std::string mended;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 2)) {
    const Surrogate half = SurrogateAt(text, at);
    if (half == Surrogate::kHigh && SurrogateAt(text, at + kUnicodeEscapeSize) == Surrogate::kLow) {
      at += kUnicodeEscapeSize;
    } else if (half != Surrogate::kNone) {
      if (mended.empty()) mended = text;
      mended.replace(at, kUnicodeEscapeSize, "\\ufffd");
    }
  }
  return mended;
}

// Whether a number written with this many digits before its point, and this exponent, may pass
// the largest double, which RapidJSON refuses.
bool MayOverflow(size_t whole_digits, bool negative_exponent, std::string_view exponent_digits) {
  constexpr size_t kSafeDigits = 300;
  constexpr int kSafeExponent = 300;
  exponent_digits.remove_prefix(
      std::min(exponent_digits.find_first_not_of('0'), exponent_digits.size()));
  int exponent = 0;
  std::from_chars(exponent_digits.data(), exponent_digits.data() + exponent_digits.size(),
                  exponent);
  return whole_digits > kSafeDigits ||
         (!negative_exponent && (exponent_digits.size() > 3 || exponent > kSafeExponent));
}

// RapidJSON refuses a number too large for a double, though it is valid JSON. Writes over each
// number that may be one, at equal length, with "1.0...0" ("-1.0...0") so that RapidJSON takes it;
// the tokens keep the number as it was written, and reading its value says that it does not fit.
// Only well-formed numbers are written over, so that no malformed text becomes valid.
void WithoutHugeNumbers(std::string& text) {
  const auto digits_from = [&text](size_t at) {
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at;
  };
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '"') {
      at = EndOfText(text, at);
      continue;
    }
    if (text[at] != '-' && !IsDigit(text[at])) {
      ++at;
      continue;
    }
    const size_t whole = text[at] == '-' ? at + 1 : at;
    at = digits_from(whole);
    bool well_formed = at > whole && (text[whole] != '0' || at == whole + 1);
    if (at < text.size() && text[at] == '.') {
      const size_t fraction = at + 1;
      at = digits_from(fraction);
      well_formed = well_formed && at > fraction;
    }
    bool negative_exponent = false;
    std::string_view exponent_digits;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative_exponent = text[at] == '-';
        ++at;
      }
      const size_t exponent = at;
      at = digits_from(exponent);
      well_formed = well_formed && at > exponent;
      exponent_digits = std::string_view(text).substr(exponent, at - exponent);
    }
    if (well_formed && MayOverflow(at - whole, negative_exponent, exponent_digits)) {
      // Every number that may overflow has at least five characters after its sign.
      text.replace(whole, at - whole, "1." + std::string(at - whole - 2, '0'));
    }
  }
}

std::string_view Situation(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return "after top-level value";
    case rapidjson::kParseErrorObjectMissName:
      return "looking for beginning of object key string";
    case rapidjson::kParseErrorObjectMissColon:
      return "after object key";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "after object key:value pair";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "after array element";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "in string literal";
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return "in numeric literal";
    case rapidjson::kParseErrorTermination:
      return "exceeded max depth";
    default:
      return "looking for beginning of value";
  }
}

Error SyntaxError(std::string_view text, size_t position, rapidjson::ParseErrorCode code) {
  if (code == rapidjson::kParseErrorNumberTooBig) {
    return Error("number out of range").With(SyntaxDetail(position));
  }
  const auto byte = static_cast<unsigned char>(text[position]);
  const std::string shown =
      std::isprint(byte) ? std::string(1, text[position]) : fmt::format("\\x{:02x}", byte);
  return Errorf("invalid character '{}' {}", shown, Situation(code))
      .With(SyntaxDetail(position + 1));
}

Error EndError(const ErrorKind& kind, bool first_value) {
  return first_value ? Error(kind) : Error(kind, "unexpected end of JSON input");
}

struct Reading {
  rapidjson::ParseResult result;
  size_t end = 0;  // Where the reader stopped.
  bool too_costly = false;
};

// Reads `readable`, a copy of `text` of equal length or `text` itself, into `tokens`, which refer
// to `text`.
Reading ReadTokens(std::string_view text, std::string_view readable, size_t expected_tokens,
                   size_t max_cost, int max_nesting, Tokens& tokens) {
  rapidjson::MemoryStream stream(readable.data(), readable.size());
  tokens = Tokens{.text = text};
  tokens.tokens.reserve(expected_tokens);
  Collector collector(text, stream, tokens, max_cost, max_nesting);
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  // The reader's stack, where it also decodes each text, starts out here and grows onto the heap
  // only for large documents.
  constexpr size_t kStackRoom = 2048;
  alignas(std::max_align_t) std::array<char, kStackRoom> stack_room;
  StackRoom room(stack_room);
  using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, StackRoom>;
  const rapidjson::ParseResult parsed = Reader(&room).Parse<kFlags>(stream, collector);
  return {parsed, stream.Tell(), collector.TooCostly()};
}

Error TooCostly() { return Error(kErrTooLarge, "json: document too large to decode"); }

}  // namespace

size_t Tokens::Cost() const {
  size_t cost = tokens.capacity() * sizeof(Token) + decoded_texts.capacity() * sizeof(std::string);
  for (const std::string& decoded : decoded_texts) cost += TextCost(decoded);
  return cost;
}

Result<Tokens> Tokenize(std::string_view text, bool first_value, size_t max_cost, int max_nesting) {
  if (text.find_first_not_of(kWhiteSpace) == std::string_view::npos) {
    return EndError(kErrEmpty, first_value);
  }
  if (text.size() > kMaxTokenizedText) return TooCostly();
  const size_t expected_tokens = ExpectedTokens(text);
  if (expected_tokens > max_cost / sizeof(Token)) return TooCostly();

  std::string mended = WithoutLoneSurrogates(text);
  Tokens tokens;
  Reading read = ReadTokens(text, mended.empty() ? text : mended, expected_tokens, max_cost,
                            max_nesting, tokens);
  if (read.result.Code() == rapidjson::kParseErrorNumberTooBig) {
    if (mended.empty()) mended = text;
    WithoutHugeNumbers(mended);
    read = ReadTokens(text, mended, expected_tokens, max_cost, max_nesting, tokens);
  }

  if (read.too_costly) return TooCostly();
  if (read.result.IsError()) {
    const bool too_big = read.result.Code() == rapidjson::kParseErrorNumberTooBig;
    if (read.end >= text.size() && !too_big) return EndError(kErrCutShort, first_value);
    return SyntaxError(text, read.end, read.result.Code());
  }

  const size_t rest = text.find_first_not_of(kWhiteSpace, read.end);
  if (!first_value && rest != std::string_view::npos) {
    return SyntaxError(text, rest, rapidjson::kParseErrorDocumentRootNotSingular);
  }
  return tokens;
}

}  // namespace velmor::json
