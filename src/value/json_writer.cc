#include <algorithm>
#include <cmath>
#include <limits>

#include "base/encoding.h"
#include "base/memory_account.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "value/json.h"
#include "value/json_tokens.h"

namespace velmor::json {
namespace {

constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;
constexpr int kLastYear = 9999;
constexpr size_t kUncheckedSize = size_t{64} << 10;

bool IsHtmlSpecial(char byte) { return byte == '<' || byte == '>' || byte == '&'; }

// Whether `text` starts with U+2028 or U+2029 in UTF-8.
bool IsScriptLineEnd(std::string_view text) {
  return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

void AppendUnicodeEscape(char32_t code_point, std::string& out) {
  out += fmt::format("\\u{:04x}", static_cast<uint32_t>(code_point));
}

void AppendAsciiEscape(char byte, std::string& out) {
  constexpr std::string_view kSpecial = "\"\\\b\f\n\r\t";
  constexpr std::string_view kLetters = "\"\\bfnrt";
  const size_t index = kSpecial.find(byte);
  if (index == std::string_view::npos) return AppendUnicodeEscape(byte, out);
  out += '\\';
  out += kLetters[index];
}

// Appends the character that `text` starts with, which is not ASCII, and gives its size. The two
// separators are escaped because they end a line in scripts.
size_t AppendWideCharacter(std::string_view text, std::string& out) {
  const auto [code_point, size, valid] = utf8::DecodeFirst(text);
  if (!valid || code_point == kLineSeparator || code_point == kParagraphSeparator) {
    AppendUnicodeEscape(code_point, out);
  } else {
    out += text.substr(0, size);
  }
  return size;
}

// Stops once `out` holds more than `max_size` bytes.
void AppendText(std::string_view text, bool escape_html, std::string& out,
                size_t max_size = std::numeric_limits<size_t>::max()) {
  const auto needs_care = [escape_html](unsigned char byte) {
    return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' ||
           (escape_html && IsHtmlSpecial(static_cast<char>(byte)));
  };

  out += '"';
  while (true) {
    const size_t plain = std::find_if(text.begin(), text.end(), needs_care) - text.begin();
    if (plain > max_size - std::min(max_size, out.size())) return;
    out += text.substr(0, plain);
    text.remove_prefix(plain);
    if (text.empty()) break;
    if (out.size() > max_size) return;

    if (static_cast<unsigned char>(text.front()) < 0x80) {
      AppendAsciiEscape(text.front(), out);
      text.remove_prefix(1);
    } else {
      text.remove_prefix(AppendWideCharacter(text, out));
    }
  }
  out += '"';
}

class TextOutput : public Output {
 public:
  explicit TextOutput(const EncodeOptions& options) : options_(options) {}

  void WriteValue(const Value& value) override {
    if (!status_) return;

    if (const List* elements = value.IfList()) {
      BeginList();
      for (const Value& element : *elements) WriteValue(element);
      EndList();
    } else if (value.IsObject()) {
      BeginObject();
      for (const auto& [key, member] : value.MembersInOrder()) {
        WriteKey(key);
        WriteValue(member);
      }
      EndObject();
    } else {
      WriteScalar(value);
    }
  }

  void WriteText(std::string_view text) override {
    BeginItem();
    AppendText(text, options_.escape_html, out_, options_.max_size);
    CheckSize();
  }

  void WriteJson(std::string_view text) override {
    const Result<Tokens> tokens = Tokenize(text, false, DefaultDecodeCost(text.size()));
    tokens ? WriteToken(*tokens, tokens->Root()) : Fail(tokens.error());
  }

  void BeginList() override { Open('['); }
  void EndList() override { Close(']'); }
  void BeginObject() override { Open('{'); }
  void EndObject() override { Close('}'); }

  void WriteKey(std::string_view key) override {
    WriteText(key);
    EndKey();
  }

  void Fail(Error error) override {
    if (status_) status_ = std::move(error);
  }

  Result<std::string> Finish() {
    CheckSize();
    TRY(status_);
    return std::move(out_);
  }

 private:
  enum class Place { kBeforeValue, kAfterBracket, kAfterItem };

  void WriteScalar(const Value& value) {
    switch (value.GetKind()) {
      case Value::Kind::kNull:
        return WriteLiteral("null");
      case Value::Kind::kFloat32:
        return WriteFloat(*value.IfFloat32());
      case Value::Kind::kDouble:
        return WriteFloat(*value.IfDouble());
      case Value::Kind::kDecimal:
        return WriteText(value.IfDecimal()->ShortestText());
      case Value::Kind::kText:
        return WriteText(*value.IfText());
      case Value::Kind::kBytes:
        return WriteText(EncodeBase64(*value.IfBytes()));
      case Value::Kind::kTime:
        return WriteTime(*value.IfTime());
      case Value::Kind::kDuration:
        return WriteLiteral(std::to_string(value.IfDuration()->count()));
      default:
        return WriteLiteral(NaturalText(value));
    }
  }

  void WriteFloat(std::floating_point auto number) {
    if (std::isfinite(number)) return WriteLiteral(FormatFloatJson(number));
    if (options_.non_finite_as_text) return WriteText(FormatFloatPlain(number));
    Fail(Errorf("json: unsupported value: {}", Value(number)));
  }

  void WriteTime(const Time& time) {
    const auto year = time.Civil().year;
    if (year >= 0 && year <= kLastYear) return WriteText(FormatRfc3339Nano(time));
    Fail(Error("json: year outside of range [0,9999]"));
  }

  void WriteToken(const Tokens& tokens, const Token& token) {
    if (!status_) return;
    const std::string_view source = tokens.Source(token);
    const bool is_object = token.GetShape() == Input::Shape::kObject;
    if (!is_object && token.GetShape() != Input::Shape::kList) return WriteSource(source);

    Open(source.front());
    for (const Token* child = token.FirstChild(); child != token.Next(); child = child->Next()) {
      if (is_object) {
        WriteSource(tokens.Source(*child));
        EndKey();
        child = child->Next();
      }
      WriteToken(tokens, *child);
    }
    Close(source.back());
  }

  // Keeps the spelling, but where HTML is guarded, also the two separators that end a line in
  // scripts are escaped, as a text that is encoded writes them.
  void WriteSource(std::string_view source) {
    BeginItem();
    for (size_t at = 0; at < source.size(); ++at) {
      if (out_.size() > options_.max_size) break;
      const char byte = source[at];
      if (options_.escape_html && IsHtmlSpecial(byte)) {
        AppendUnicodeEscape(byte, out_);
      } else if (options_.escape_html && IsScriptLineEnd(source.substr(at))) {
        AppendUnicodeEscape(source[at + 2] == '\xA8' ? kLineSeparator : kParagraphSeparator, out_);
        at += 2;
      } else {
        out_ += byte;
      }
    }
    CheckSize();
  }

  void CheckSize() {
    if (out_.size() > options_.max_size) {
      Fail(Errorf(kErrTooLarge, "json: text longer than {} bytes", options_.max_size));
    }
  }

  void WriteLiteral(std::string_view literal) {
    BeginItem();
    out_ += literal;
  }

  // Past its first bytes, every item looks whether the request's memory has run out: a text that
  // went on growing after that would hold as much again. A short text is still written, as the
  // error answer that names the cause must be.
  void BeginItem() {
    if (out_.size() > kUncheckedSize && MemoryAccount::CurrentEnded()) [[unlikely]] {
      Fail(MemoryAccount::CheckCurrent().error());
    }
    if (place_ == Place::kAfterItem) out_ += ',';
    if (place_ != Place::kBeforeValue) BreakLine();
    place_ = Place::kAfterItem;
  }

  void EndKey() {
    out_ += options_.indent.empty() ? ":" : ": ";
    place_ = Place::kBeforeValue;
  }

  void Open(char bracket) {
    BeginItem();
    out_ += bracket;
    place_ = Place::kAfterBracket;
    if (++depth_ > kMaxNesting) Fail(Error("json: exceeded max depth"));
  }

  void Close(char bracket) {
    --depth_;
    if (place_ == Place::kAfterItem) BreakLine();
    out_ += bracket;
    place_ = Place::kAfterItem;
  }

  void BreakLine() {
    if (options_.indent.empty()) return;
    out_ += '\n';
    for (int level = 0; level < depth_; ++level) out_ += options_.indent;
  }

  EncodeOptions options_;
  std::string out_;
  Place place_ = Place::kBeforeValue;
  int depth_ = 0;
  Status status_;
};

}  // namespace

Result<std::string> Write(Writable source, const EncodeOptions& options) {
  TextOutput output(options);
  source.Write(output);
  return output.Finish();
}

std::string EncodeText(std::string_view text, bool escape_html) {
  std::string out;
  AppendText(text, escape_html, out);
  return out;
}

Result<std::string> Reformat(std::string_view text, const EncodeOptions& options) {
  TextOutput output(options);
  output.WriteJson(text);
  return output.Finish();
}

Result<std::string> Compact(std::string_view text) {
  return Reformat(text, {.escape_html = false});
}

}  // namespace velmor::json
