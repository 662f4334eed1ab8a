#include "value/sprintf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"

namespace velmor::val {
namespace {

constexpr int kMaxWidth = 1'000'000;
constexpr int kDefaultPrecision = 6;

struct Directive {
  bool Has(char flag) const { return Contains(flags, flag); }
  bool IsOneOf(std::string_view verbs) const { return Contains(verbs, verb); }

  std::string flags;
  size_t width = 0;
  std::optional<int> precision;
  std::string_view verb;  // One character.
};

// The text of a value, or nothing when the verb does not fit it.
using Formatted = std::optional<std::string>;

std::string Pad(std::string text, const Directive& directive, bool zeros_allowed = true) {
  const size_t missing = directive.width - std::min(directive.width, utf8::Length(text));
  if (directive.Has('-')) return text.append(missing, ' ');
  return text.insert(0, missing, zeros_allowed && directive.Has('0') ? '0' : ' ');
}

// Zeros go between `prefix` and `digits`, blanks outside both.
std::string PadNumber(std::string prefix, std::string_view digits, const Directive& directive,
                      bool zeros_allowed) {
  if (zeros_allowed && directive.Has('0') && !directive.Has('-')) {
    prefix.append(directive.width - std::min(directive.width, prefix.size() + digits.size()), '0');
  }
  return Pad(prefix.append(digits), directive, false);
}

std::string Sign(bool negative, const Directive& directive) {
  if (negative) return "-";
  if (directive.Has('+') && directive.verb != "v") return "+";
  return directive.Has(' ') ? " " : "";
}

std::string FormatCharacter(uint64_t number, const Directive& directive) {
  std::string character;
  utf8::Append(character, static_cast<char32_t>(std::min<uint64_t>(number, UINT32_MAX)));
  if (directive.verb == "c") return character;

  if (directive.verb == "U") {
    const std::string code = fmt::format("U+{:04X}", number);
    return directive.Has('#') ? fmt::format("{} '{}'", code, character) : code;
  }
  if (character == "'") return R"('\'')";
  if (character == "\"") return R"('"')";
  return fmt::format("'{}'", Trim(Quote(character, directive.Has('+')), "\""));
}

Formatted FormatInteger(uint64_t bits, bool negative, const Directive& directive) {
  if (directive.IsOneOf("cqU")) return Pad(FormatCharacter(bits, directive), directive);
  if (!directive.IsOneOf("vdboxX")) return std::nullopt;

  const char base = directive.verb == "v" ? 'd' : directive.verb.front();
  std::string digits = fmt::format(fmt::runtime(std::string("{:0{}") + base + '}'),
                                   negative ? -bits : bits, directive.precision.value_or(1));
  if (bits == 0 && directive.precision == 0) digits.clear();

  std::string prefix = Sign(negative, directive);
  if (directive.Has('#') && directive.IsOneOf("bxX")) prefix.append("0").append(directive.verb);
  if (directive.Has('#') && base == 'o' && !digits.starts_with('0')) prefix += '0';
  return PadNumber(prefix, digits, directive, !directive.precision);
}

// The number in the form that the verb asks for, with its own sign and no padding.
std::string FractionText(const Value& number, const Directive& directive) {
  // The alternate form keeps the trailing zeros of the default precision.
  const bool alternate = directive.Has('#') && directive.verb != "v";
  if (directive.IsOneOf("vgG") && !directive.precision && !alternate) {
    return ReplaceAll(NaturalText(number), "e", directive.verb == "G" ? "E" : "e");
  }

  const char form = directive.verb == "v" ? 'g' : directive.verb.front();
  const int precision = directive.precision.value_or(kDefaultPrecision);
  if (const velmor::Decimal* decimal = number.IfDecimal()) return decimal->Format(form, precision);

  const double value = Float(number);
  if (!std::isfinite(value)) return NaturalText(number);
  const std::string format = std::string(directive.Has('#') ? "{:#.{}" : "{:.{}") + form + '}';
  return fmt::format(fmt::runtime(format), value, precision);
}

Formatted FormatFraction(const Value& number, const Directive& directive) {
  if (!directive.IsOneOf("veEfFgG")) return std::nullopt;

  const std::string text = FractionText(number, directive);
  if (!IsDigit(text.back()) && text.back() != '.') return Pad(text, directive, false);
  return PadNumber(Sign(text.starts_with('-'), directive), TrimPrefix(text, "-"), directive, true);
}

std::string HexText(std::string_view bytes, const Directive& directive) {
  std::string text;
  for (const char& byte : bytes) {
    const bool begins_group = text.empty() || directive.Has(' ');
    if (begins_group && !text.empty()) text += ' ';
    if (begins_group && directive.Has('#')) text += "0x";
    text += EncodeHex({&byte, 1});
  }
  return directive.verb == "X" ? AsciiUpper(text) : text;
}

// Whether the text reads the same between back quotes, on one line.
bool FitsBackQuotes(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Character character = utf8::DecodeFirst(rest);
    const char32_t code = character.code;
    if (!character.valid || code == U'`' || code == U'\x7f' || code == U'\ufeff' ||
        (code < U' ' && code != U'\t')) {
      return false;
    }
    rest.remove_prefix(character.size);
  }
  return true;
}

Formatted FormatText(std::string_view text, const Directive& directive) {
  const size_t limit = directive.precision ? *directive.precision : text.size();
  if (directive.IsOneOf("xX")) return Pad(HexText(text.substr(0, limit), directive), directive);
  if (!directive.IsOneOf("vsq")) return std::nullopt;

  text = utf8::Prefix(text, limit);
  if (directive.verb == "q" && directive.Has('#') && FitsBackQuotes(text)) {
    return Pad(fmt::format("`{}`", text), directive);
  }
  const bool quoted = directive.verb == "q" || (directive.verb == "v" && directive.Has('#'));
  return Pad(quoted ? Quote(text, directive.verb == "q" && directive.Has('+')) : std::string(text),
             directive);
}

Formatted FormatScalar(const Value& value, const Directive& directive) {
  if (const int64_t* number = value.IfInt()) return FormatInteger(*number, *number < 0, directive);
  if (const uint64_t* number = value.IfUint()) return FormatInteger(*number, false, directive);
  if (value.IsFloat() || value.IfDecimal() != nullptr) return FormatFraction(value, directive);
  if (value.IsText()) return FormatText(*value.IfText(), directive);

  if (directive.verb == "v" || (directive.verb == "t" && value.IsBool())) {
    return Pad(NaturalText(value), directive);
  }
  if (value.IsBytes()) return FormatText(*value.IfBytes(), directive);
  if (value.IfDuration() != nullptr && directive.verb == "d") {
    return FormatScalar(value.IfDuration()->count(), directive);
  }
  if (value.IsNull() || value.IsBool()) return std::nullopt;
  return FormatText(NaturalText(value), directive);
}

std::string KindAndValue(const Value& value) {
  return value.IsNull() ? NaturalText(value) : fmt::format("{}={}", value.TypeName(), value);
}

std::string Format(const Value& value, const Directive& directive, int depth = 0) {
  if (directive.verb == "T") return Pad(std::string(value.TypeName()), directive);
  if (!value.IsList() && !value.IsObject()) {
    if (Formatted text = FormatScalar(value, directive)) return *std::move(text);
    return fmt::format("%!{}({})", directive.verb, KindAndValue(value));
  }
  if (depth > kMaxNesting) return "...";

  TextList parts;
  for (const Value& element : value.Elements()) {
    parts.push_back(Format(element, directive, depth + 1));
  }
  for (const auto& [key, member] : value.Members()) {
    parts.push_back(key + ":" + Format(member, directive, depth + 1));
  }
  return fmt::format("{}[{}]", value.IsObject() ? "map" : "", Join(parts, " "));
}

// Walks a format once, handing out the arguments.
class Formatter {
 public:
  Formatter(std::string_view format, std::span<const Value> arguments)
      : rest_(format), arguments_(arguments) {}

  std::string Run() && {
    while (!rest_.empty()) {
      out_ += ConsumeWhile(rest_, [](char c) { return c != '%'; });
      if (ConsumePrefix(rest_, "%")) Write(ReadDirective());
    }

    if (!reordered_ && next_ < arguments_.size()) {
      TextList extras;
      for (const Value& extra : arguments_.subspan(next_)) extras.push_back(KindAndValue(extra));
      out_ += fmt::format("%!(EXTRA {})", Join(extras, ", "));
    }
    return std::move(out_);
  }

 private:
  Directive ReadDirective() {
    bad_position_ = false;
    Directive directive;
    directive.flags = ConsumeWhile(rest_, [](char c) { return Contains("+-#0 ", c); });

    const int width = ReadAmount("%!(BADWIDTH)");
    directive.width = std::abs(width);
    if (width < 0) directive.flags += '-';

    if (ConsumePrefix(rest_, ".")) {
      const int precision = ReadAmount("%!(BADPREC)");
      if (precision >= 0) directive.precision = precision;
    }

    ReadPosition();
    directive.verb = utf8::Prefix(rest_, 1);
    rest_.remove_prefix(directive.verb.size());
    return directive;
  }

  // Reads a width or a precision; 0 when there is none.
  int ReadAmount(std::string_view complaint) {
    ReadPosition();

    std::optional<int64_t> amount = 0;
    if (ConsumePrefix(rest_, "*")) {
      // Numbers written in expressions are floats, so a whole one must do.
      const Value given = next_ < arguments_.size() ? arguments_[next_++] : Value();
      amount = given.IsNumber() ? ToOptional(ParseInt(String(given))) : std::nullopt;
    } else if (const std::string_view digits = ConsumeWhile(rest_, IsDigit); !digits.empty()) {
      amount = ToOptional(ParseInt(digits));
    }

    if (amount && *amount >= -kMaxWidth && *amount <= kMaxWidth) return static_cast<int>(*amount);
    out_ += complaint;
    return 0;
  }

  void ReadPosition() {
    if (!ConsumePrefix(rest_, "[")) return;
    reordered_ = true;

    const Halves halves = Cut(rest_, "]");
    const size_t position = halves.found ? ParseInt<size_t>(halves.before).value_or(0) : 0;
    if (halves.found) rest_ = halves.after;

    if (position >= 1 && position <= arguments_.size()) {
      next_ = position - 1;
    } else {
      bad_position_ = true;
    }
  }

  void Write(const Directive& directive) {
    if (directive.verb.empty()) {
      out_ += "%!(NOVERB)";
    } else if (directive.verb == "%") {
      out_ += '%';
    } else if (bad_position_) {
      out_ += fmt::format("%!{}(BADINDEX)", directive.verb);
    } else if (next_ >= arguments_.size()) {
      out_ += fmt::format("%!{}(MISSING)", directive.verb);
    } else {
      out_ += Format(arguments_[next_++], directive);
    }
  }

  std::string_view rest_;
  std::span<const Value> arguments_;
  size_t next_ = 0;
  bool reordered_ = false;     // A format that picks its arguments may leave some out.
  bool bad_position_ = false;  // Of the current directive.
  std::string out_;
};

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Value> arguments) {
  return Formatter(format, arguments).Run();
}

}  // namespace velmor::val
