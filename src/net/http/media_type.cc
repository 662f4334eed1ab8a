/*
 * Reads and writes media types with their parameters, and finds the type that belongs to a file
 * extension. Parse() first collects the parameters under their names as sent, stars included, and
 * then folds the extended and split forms into plain names. ToString() goes the other way and
 * picks for each value the simplest form that can carry it. Types without a slash pass as well, so
 * the same code serves values such as "attachment; filename=a.txt".
 */
#include "net/http/media_type.h"

#include <algorithm>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/headers.h"
#include "net/url.h"

namespace velmor::http {
namespace {

using TextMap = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kSystemTable = "/etc/mime.types";

// These hold whatever the system's table says.
constexpr std::pair<std::string_view, std::string_view> kBuiltInTypes[] = {
    {".avif", "image/avif"},     {".css", "text/css"},        {".gif", "image/gif"},
    {".htm", "text/html"},       {".html", "text/html"},      {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},      {".js", "text/javascript"},  {".json", "application/json"},
    {".mjs", "text/javascript"}, {".pdf", "application/pdf"}, {".png", "image/png"},
    {".svg", "image/svg+xml"},   {".txt", "text/plain"},      {".wasm", "application/wasm"},
    {".webp", "image/webp"},     {".xml", "text/xml"},        {".zip", "application/zip"},
};

// Each line of the table is a type and then its extensions: "image/jpeg jpeg JPG" fills ".jpeg"
// and ".jpg". A table that cannot be read counts as empty. The built-in types go in last, so that
// they overwrite what the table says.
TextMap LoadTypes() {
  TextMap types;
  for (const std::string& line : Split(ReadFile(kSystemTable).value_or(""), "\n")) {
    const std::vector<std::string> words = SplitWords(Cut(line, "#").before);
    for (size_t index = 1; index < words.size(); ++index) {
      types["." + AsciiLower(words[index])] = words.front();
    }
  }
  for (const auto& [extension, type] : kBuiltInTypes) types[std::string(extension)] = type;
  return types;
}

bool IsPrintable(char c) { return (c >= ' ' && c <= '~') || c == '\t'; }

// Removes a token or a quoted string from `text`, and gives its value.
std::optional<std::string> ConsumeValue(std::string_view& text) {
  if (!ConsumePrefix(text, "\"")) {
    const std::string_view token = ConsumeWhile(text, IsTokenCharacter);
    // A missing token is an error to the caller, whereas the quoted "" below is a valid empty
    // value.
    return token.empty() ? std::nullopt : std::optional<std::string>(token);
  }

  std::string value;
  while (!ConsumePrefix(text, "\"")) {
    if (text.empty()) return std::nullopt;
    // Some clients send a path such as "C:\dir\a.txt" without escaping its backslashes.
    const bool is_escape =
        text.size() > 1 && text[0] == '\\' && Contains("()<>@,;:\\\"/[]?=", text[1]);
    // `\"` gives a quote, while the backslash in `C:\dir` stands before a letter and is kept as it
    // is.
    value += text[is_escape ? 1 : 0];
    text.remove_prefix(is_escape ? 2 : 1);
  }
  return value;
}

// Names keep their stars here, since '*' is a token character. One ';' may end the list, but an
// empty parameter, as in ";;", fails for want of a name.
Result<TextMap> ParseParameters(std::string_view text) {
  TextMap parameters;
  const auto skip_blanks = [&text] { text = TrimLeft(text, kBlanks); };
  for (skip_blanks(); !text.empty(); skip_blanks()) {
    const std::string name = AsciiLower(ConsumeWhile(text, IsTokenCharacter));
    skip_blanks();
    const bool has_value = !name.empty() && ConsumePrefix(text, "=");
    skip_blanks();
    const std::optional<std::string> value = ConsumeValue(text);
    skip_blanks();
    if (!has_value || !value || !(text.empty() || ConsumePrefix(text, ";"))) {
      return Error("mime: invalid media parameter");
    }
    // emplace() leaves the first value in place, so "c=1; c=1" passes and "c=1; C=2" fails.
    if (parameters.emplace(name, *value).first->second != *value) {
      return Error("mime: duplicate parameter name");
    }
  }
  return parameters;
}

// Reads "charset'language'escaped text".
std::optional<std::string> DecodeExtended(std::string_view value) {
  const std::vector<std::string> parts = Split(value, "'", 3);
  const std::string charset = AsciiLower(parts.front());
  // "utf-8''%C3%A9" splits into "utf-8", "" and "%C3%A9"; the language in the middle is ignored.
  if (parts.size() != 3 || (charset != "utf-8" && charset != "us-ascii")) return std::nullopt;
  return ToOptional(net::UnescapePath(parts.back()));
}

// The value of `name` from "name*", or from "name*0", "name*1*" and so on.
std::optional<std::string> JoinExtended(const TextMap& written, const std::string& name) {
  if (const auto whole = written.find(name + "*"); whole != written.end()) {
    return DecodeExtended(whole->second);
  }
  std::optional<std::string> value;
  // The first missing index ends the value: "n*0=a; n*2=c" gives "a". Only piece 0 carries the
  // charset, so later escaped pieces are unescaped without looking for one.
  for (int index = 0;; ++index) {
    const std::string key = fmt::format("{}*{}", name, index);
    std::optional<std::string> piece;
    if (const auto plain = written.find(key); plain != written.end()) {
      piece = plain->second;
    } else if (const auto escaped = written.find(key + "*"); escaped != written.end()) {
      piece = index == 0 ? DecodeExtended(escaped->second)
                         : net::UnescapePathLeniently(escaped->second);
    }
    if (!piece) return value;
    if (!value) value.emplace();
    *value += *piece;
  }
}

std::string FormatParameter(std::string_view name, std::string_view value) {
  // `abc` is written as it is, `a b` in quotes, and anything beyond printable ASCII in the
  // extended form. An empty value is no token and so becomes "".
  if (IsToken(value)) return fmt::format("{}={}", name, value);
  if (std::ranges::all_of(value, IsPrintable)) {
    return fmt::format("{}={}", name, QuoteParameter(value));
  }
  std::string text = fmt::format("{}*=utf-8''", name);
  for (const char c : value) {
    // These three are token characters but have a meaning of their own in the extended form. The
    // cast below keeps bytes above 0x7F from being formatted as negative numbers.
    const bool is_plain = IsTokenCharacter(c) && !Contains("*'%", c);
    text += is_plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return text;
}

}  // namespace

Result<MediaType> MediaType::Parse(std::string_view text) {
  const Halves halves = Cut(text, ";");
  MediaType parsed{.type = AsciiLower(Trim(halves.before, kBlanks))};
  const Halves type = Cut(parsed.type, "/");
  if (parsed.type.empty()) return Error("mime: no media type");
  if (!IsToken(type.before) || (type.found && !IsToken(type.after))) {
    return Error("mime: invalid media type");
  }

  // The map is sorted, so a parameter's plain form is met before the form that overrides it.
  const TextMap written = TRY(ParseParameters(halves.after));
  for (const auto& [key, value] : written) {
    // "n*0*" is cut into "n" and "0*". The pieces are joined once, when piece 0 is met, and the
    // keys of later pieces are passed over.
    const Halves starred = Cut(key, "*");
    const std::string name(starred.before);
    if (!starred.found) {
      parsed.parameters[name] = value;
    } else if (starred.after.empty() || TrimSuffix(starred.after, "*") == "0") {
      // When the extended form cannot be decoded, the plain value stored before it stays.
      if (auto joined = JoinExtended(written, name)) parsed.parameters[name] = std::move(*joined);
    }
  }
  return parsed;
}

std::string MediaType::Parameter(std::string_view name) const {
  // The match is exact and Parse() lowers names, so `name` has to be in lower case.
  const auto found = parameters.find(name);
  return found != parameters.end() ? found->second : "";
}

std::string MediaType::ToString() const {
  std::string text = type;
  for (const auto& [name, value] : parameters) text += "; " + FormatParameter(name, value);
  return text;
}

std::string QuoteParameter(std::string_view value) {
  // Backslashes go first: `a"b` becomes `a\"b`, but in the other order the backslash added for the
  // quote would itself be doubled.
  return '"' + ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "\"", "\\\"") + '"';
}

std::string AttachmentDisposition(std::string_view file_name) {
  return MediaType{"attachment", {{"filename", std::string(file_name)}}}.ToString();
}

std::string TypeByExtension(std::string_view extension) {
  // Loaded once, at the first call; later changes to the system's table are not seen.
  static const TextMap kTypes = LoadTypes();
  const auto found = kTypes.find(AsciiLower(extension));
  if (found == kTypes.end()) return "";
  return found->second + (found->second.starts_with("text/") ? "; charset=utf-8" : "");
}

std::string TypeOfFile(std::string_view path) {
  const std::string type = TypeByExtension(Extension(path));
  return type.empty() ? std::string(kBinaryType) : type;
}

}  // namespace velmor::http
