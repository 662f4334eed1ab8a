#include "value/json_tokens.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <charconv>

#include "base/utf8.h"
#include "value/json.h"

namespace velmor::json {
namespace {

using Shape = Input::Shape;

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kBetweenTokens = " \t\r\n,:";
constexpr size_t kUnicodeEscapeSize = 6;  // \uXXXX

// Receives the events of RapidJSON's iterative reader, which reports a bracket just before taking
// it from the stream and anything else just after.
class Collector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
 public:
  Collector(std::string_view text, const rapidjson::MemoryStream& stream, Tokens& out)
      : text_(text), stream_(stream), out_(out) {}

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
    token.text = token.source.substr(1, token.source.size() - 2);

    const std::string_view decoded(data, size);
    if (decoded != token.text || !utf8::IsValid(decoded)) {
      token.text = out_.decoded_texts.emplace_front(utf8::Repair(decoded));
    }
    return true;
  }

 private:
  bool AddScalar(Shape shape) {
    const size_t begin = text_.find_first_not_of(kBetweenTokens, position_);
    position_ = stream_.Tell();
    const std::string_view source = text_.substr(begin, position_ - begin);
    out_.tokens.push_back({.shape = shape, .source = source, .text = source});
    return true;
  }

  bool Open(Shape shape) {
    open_.push_back(out_.tokens.size());
    out_.tokens.push_back({.shape = shape, .source = text_.substr(stream_.Tell())});
    position_ = stream_.Tell() + 1;
    return open_.size() <= kMaxNesting;
  }

  bool Close() {
    position_ = stream_.Tell() + 1;
    Token& token = out_.tokens[open_.back()];
    token.source.remove_suffix(text_.size() - position_);
    token.text = token.source;
    token.extent = out_.tokens.size() - open_.back();
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  const rapidjson::MemoryStream& stream_;
  Tokens& out_;
  std::vector<size_t> open_;
  size_t position_ = 0;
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

}  // namespace

Result<Tokens> Tokenize(std::string_view text, bool first_value) {
  if (text.find_first_not_of(kWhiteSpace) == std::string_view::npos) {
    return EndError(kErrEmpty, first_value);
  }

  const std::string mended = WithoutLoneSurrogates(text);
  rapidjson::MemoryStream stream(mended.empty() ? text.data() : mended.data(), text.size());
  Tokens tokens;
  Collector collector(text, stream, tokens);
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult parsed = rapidjson::Reader().Parse<kFlags>(stream, collector);

  if (parsed.IsError()) {
    const bool too_big = parsed.Code() == rapidjson::kParseErrorNumberTooBig;
    if (stream.Tell() >= text.size() && !too_big) return EndError(kErrCutShort, first_value);
    return SyntaxError(text, stream.Tell(), parsed.Code());
  }

  const size_t rest = text.find_first_not_of(kWhiteSpace, stream.Tell());
  if (!first_value && rest != std::string_view::npos) {
    return SyntaxError(text, rest, rapidjson::kParseErrorDocumentRootNotSingular);
  }
  return tokens;
}

}  // namespace velmor::json
