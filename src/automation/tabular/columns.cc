#include "automation/tabular/columns.h"

#include <limits>

#include "base/text.h"
#include "base/utf8.h"

namespace velmor::action {
namespace {

constexpr int kLetters = 26;

// Takes `line` from behind an opening quote to behind the comma that ends the key.
std::string ConsumeQuotedKey(std::string_view& line) {
  std::string key;
  while (true) {
    const Halves quote = Cut(line, "\"");
    key += quote.before;
    line = quote.after;
    if (ConsumePrefix(line, "\"")) {
      key += '"';
      continue;
    }

    const std::string_view following = TrimSpace(line);
    if (following.empty() || following.starts_with(',')) {
      line = Cut(line, ",").after;
      return key;
    }

    // The quote closed nothing: it is text, as is all up to and including the next character.
    const size_t size = (following.data() - line.data()) + utf8::DecodeFirst(following).size;
    key.append("\"").append(line.substr(0, size));
    line.remove_prefix(size);
  }
}

std::string ConsumeBareKey(std::string_view& line) {
  const Halves comma = Cut(line, ",");
  line = comma.after;
  return std::string(TrimSpace(comma.before));
}

}  // namespace

Result<std::vector<std::string>> ParseCsvOutputKeys(std::string_view line) {
  std::vector<std::string> keys;
  // A comma with nothing but white space behind it ends the list, and adds no key.
  for (line = TrimSpace(line); !line.empty(); line = TrimSpace(line)) {
    keys.push_back(ConsumePrefix(line, "\"") ? ConsumeQuotedKey(line) : ConsumeBareKey(line));
    if (keys.back().empty()) return Error("empty key");
  }
  return keys;
}

Result<int64_t> ColumnNameToNumber(std::string_view name) {
  if (name.empty()) return Error("failed to convert column letter to number, got empty string");

  int64_t number = 0;
  for (const char letter : utf8::ToUpper(name)) {
    if (!IsAsciiUpper(letter)) {
      return Error("failed to convert column letter to number. Received invalid column character");
    }
    if (number >= std::numeric_limits<int64_t>::max() / kLetters) {
      return Error("failed to convert column letter to number, got too many letters");
    }
    number = number * kLetters + (letter - 'A' + 1);
  }
  return number;
}

std::string ColumnNumberToName(int64_t number) {
  std::string name;
  for (; number > 0; number = (number - 1) / kLetters) {
    name.insert(name.begin(), static_cast<char>('A' + (number - 1) % kLetters));
  }
  return name;
}

}  // namespace velmor::action
