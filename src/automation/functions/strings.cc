// Searching, splitting, joining and changing texts. Positions here count bytes.

#include <algorithm>
#include <cstdint>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/memory_account.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/sprintf.h"

namespace velmor::functions {
namespace {

using expression::Rest;
using Text = const std::string&;

int64_t Len(const Value& value) {
  if (value.IsList()) return std::ssize(value.Elements());
  if (value.IsObject()) return std::ssize(value.Members());
  // A payload of many megabytes is measured where it lies.
  if (const std::optional<std::string_view> text = val::StringView(value)) return std::ssize(*text);
  return std::ssize(val::String(value));
}

int64_t IndexOrMinusOne(size_t position) {
  return position == std::string::npos ? -1 : static_cast<int64_t>(position);
}

// The last argument is the separator.
Result<std::string> JoinItems(Rest arguments) {
  if (arguments.size() < 2) return Error("invalid arguments");

  TextList texts;
  for (const Value& item : arguments.first(arguments.size() - 1)) {
    if (!item.IsList()) texts.push_back(val::String(item));
    for (const Value& element : item.Elements()) texts.push_back(val::String(element));
  }

  const std::string separator = val::String(arguments.back());
  uint64_t size = texts.empty() ? 0 : (texts.size() - 1) * uint64_t{separator.size()};
  for (const std::string& text : texts) size += text.size();
  TRY(CheckMadeText(size, "Join"));
  return Join(texts, separator);
}

Result<std::string> RepeatText(Text text, int64_t count) {
  if (count < 0) return Errorf("negative Repeat count: {}", count);
  if (text.empty()) return text;
  if (static_cast<size_t>(count) > kMaxMadeText / text.size()) {
    return Errorf("too large Repeat count: {}", count);
  }
  TRY(CheckMadeText(static_cast<uint64_t>(count) * text.size(), "Repeat"));
  return Repeat(text, count);
}

// An empty `from` is found at the start and after every character. The result is measured before
// it is made, so that one too large is refused without being made.
Result<std::string> Replace(Text text, Text from, Text to, OptionalInteger count) {
  // Calls `piece` with each part of the text before a replacement, then with the rest.
  const auto walk = [&](const auto& piece) {
    std::string_view rest = text;
    for (size_t done = 0; done < Limit(count); ++done) {
      size_t position = rest.find(from);
      if (from.empty() && done > 0) {
        position = rest.empty() ? std::string::npos : utf8::DecodeFirst(rest).size;
      }
      if (position == std::string::npos) break;

      piece(rest.substr(0, position), true);
      rest.remove_prefix(position + from.size());
    }
    piece(rest, false);
  };

  uint64_t size = 0;
  walk([&](std::string_view part, bool replaced) {
    size += part.size() + (replaced ? to.size() : 0);
  });
  TRY(CheckMadeText(size, "Replace"));

  std::string result;
  result.reserve(size);
  walk([&](std::string_view part, bool replaced) {
    result.append(part);
    if (replaced) result.append(to);
  });
  return result;
}

// Split between characters, a text costs many times its size, so the work ends with the request's
// share of memory rather than after it.
Result<TextList> SplitText(Text text, Text separator, OptionalInteger count) {
  TextList pieces;
  if (count == 0) return pieces;
  ForEachPiece(text, separator, Limit(count), [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return !MemoryAccount::CurrentEnded();
  });
  TRY(MemoryAccount::CheckCurrent());
  return pieces;
}

enum class Ends { kStart, kEnd, kBoth };

// A function that removes the characters of a set, by default the blank.
auto TrimmerOf(Ends ends) {
  return [ends](Text text, const OptionalText& set) {
    // Sorted, so that a large set costs a search of its size's logarithm for each character.
    std::u32string codes = utf8::Decode(set.value_or(" "));
    std::ranges::sort(codes);
    const auto unwanted = [&codes](const utf8::Character& character) {
      return character.size > 0 && std::ranges::binary_search(codes, character.code);
    };

    std::string_view rest = text;
    while (ends != Ends::kEnd && unwanted(utf8::DecodeFirst(rest))) {
      rest.remove_prefix(utf8::DecodeFirst(rest).size);
    }
    while (ends != Ends::kStart && unwanted(utf8::DecodeLast(rest))) {
      rest.remove_suffix(utf8::DecodeLast(rest).size);
    }
    return std::string(rest);
  };
}

}  // namespace

expression::FunctionGroup StringsFunctions() {
  return {
      {"Len", Len},
      {"Contains", [](Text text, Text part) { return Contains(text, part); }},
      {"HasPrefix", [](Text text, Text part) { return text.starts_with(part); }},
      {"HasSuffix", [](Text text, Text part) { return text.ends_with(part); }},
      {"FirstIndex", [](Text text, Text part) { return IndexOrMinusOne(text.find(part)); }},
      {"LastIndex", [](Text text, Text part) { return IndexOrMinusOne(text.rfind(part)); }},
      {"Join", JoinItems},
      {"Repeat", RepeatText},
      {"Replace", Replace},
      {"Split", SplitText},
      {"ToLower", [](Text text) { return utf8::ToLower(text); }},
      {"ToUpper", [](Text text) { return utf8::ToUpper(text); }},
      {"Trim", TrimmerOf(Ends::kBoth)},
      {"TrimLeft", TrimmerOf(Ends::kStart)},
      {"TrimRight", TrimmerOf(Ends::kEnd)},
      {"TrimPrefix", [](Text text, Text part) { return std::string(TrimPrefix(text, part)); }},
      {"TrimSuffix", [](Text text, Text part) { return std::string(TrimSuffix(text, part)); }},
      {"Sprintf", [](Text format, Rest values) { return val::Sprintf(format, values); }},
  };
}

}  // namespace velmor::functions
