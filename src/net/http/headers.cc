#include "net/http/headers.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "base/text.h"

namespace velmor::http {
namespace {

constexpr std::string_view kBlanks = " \t";
// Room for the fields of most messages, taken at once rather than grown step by step.
constexpr size_t kUsualFieldCount = 8;

// Which bytes a token may hold: a name is checked for each field that a message carries, so each
// byte costs one look-up.
constexpr std::array<bool, 256> kTokenBytes = [] {
  std::array<bool, 256> bytes{};
  for (int byte = 0; byte < 256; ++byte) bytes[byte] = IsAsciiAlphanumeric(static_cast<char>(byte));
  for (const char punctuation : std::string_view("-_.!#$%&'*+^`|~")) {
    bytes[static_cast<unsigned char>(punctuation)] = true;
  }
  return bytes;
}();

// The bytes that would end a field's line, or the text of a program that reads it.
constexpr bool BreaksLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

Headers::Headers(std::initializer_list<Field> fields) {
  for (const Field& field : fields) Add(field.name, field.value);
}

std::string_view Headers::Get(std::string_view name) const { return Find(name).value_or(""); }

std::optional<std::string_view> Headers::Find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (EqualsIgnoreCase(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Field& field : fields_) {
    if (EqualsIgnoreCase(field.name, name)) values.push_back(field.value);
  }
  return values;
}

size_t Headers::Count(std::string_view name) const {
  return std::ranges::count_if(
      fields_, [&](const Field& field) { return EqualsIgnoreCase(field.name, name); });
}

// Calls `visit` with the trimmed, non-empty items of the values of `name` until it gives true, and
// tells whether it did.
template <typename Visit>
bool Headers::AnyItem(std::string_view name, Visit visit) const {
  for (const Field& field : fields_) {
    if (!EqualsIgnoreCase(field.name, name)) continue;
    for (std::string_view rest = field.value; !rest.empty();) {
      const Halves halves = Cut(rest, ",");
      const std::string_view item = Trim(halves.before, kBlanks);
      if (!item.empty() && visit(item)) return true;
      rest = halves.after;
    }
  }
  return false;
}

std::vector<std::string_view> Headers::GetList(std::string_view name) const {
  std::vector<std::string_view> items;
  AnyItem(name, [&](std::string_view item) {
    items.push_back(item);
    return false;
  });
  return items;
}

bool Headers::HasToken(std::string_view name, std::string_view token) const {
  return AnyItem(name, [&](std::string_view item) { return EqualsIgnoreCase(item, token); });
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (!IsToken(name)) return;
  if (fields_.empty()) fields_.reserve(kUsualFieldCount);
  Field& field = fields_.emplace_back(Field{std::string(name), std::string(value)});
  std::ranges::replace_if(field.value, BreaksLine, ' ');
}

void Headers::Set(std::string_view name, std::string_view value) {
  if (!Has(name)) return Add(name, value);
  const Field copy{std::string(name), std::string(value)};  // The views may be of what is removed.
  Remove(copy.name);
  Add(copy.name, copy.value);
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return EqualsIgnoreCase(field.name, name); });
}

void Headers::AppendTo(std::string& text) const {
  for (const Field& field : fields_) {
    text.append(field.name).append(": ").append(field.value).append("\r\n");
  }
}

bool IsTokenCharacter(char character) { return kTokenBytes[static_cast<unsigned char>(character)]; }

bool IsToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, IsTokenCharacter);
}

std::string CanonicalName(std::string_view name) {
  std::string canonical(name);
  if (!IsToken(name)) return canonical;
  bool begins_word = true;
  for (char& c : canonical) {
    c = begins_word ? AsciiUpper(c) : AsciiLower(c);
    begins_word = c == '-';
  }
  return canonical;
}

// The programs never leave the "C" locale, so days and months have their English names.
std::string FormatDate(std::chrono::sys_seconds time) {
  const std::time_t seconds = time.time_since_epoch().count();
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[64];
  return {text, std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &fields)};
}

std::optional<std::chrono::sys_seconds> ParseDate(std::string_view text) {
  const std::string terminated(text);
  for (const char* layout :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm fields{};
    const char* end = strptime(terminated.c_str(), layout, &fields);
    if (end != nullptr && *end == '\0') {
      return std::chrono::sys_seconds(std::chrono::seconds(timegm(&fields)));
    }
  }
  return std::nullopt;
}

}  // namespace velmor::http
