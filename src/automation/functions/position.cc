// Parts of texts by position, counted in characters or in grapheme clusters. A position outside the
// text is held at its edge, so none of these fails.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/graphemes.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::functions {
namespace {

using Text = const std::string&;

// The characters or the clusters of a text, as views into it.
using Units = std::vector<std::string_view>;

constexpr int64_t kToTheEnd = std::numeric_limits<int64_t>::max();

Units CutInto(std::string_view (*first_unit)(std::string_view), std::string_view text) {
  Units units;
  for (; !text.empty(); text.remove_prefix(units.back().size())) units.push_back(first_unit(text));
  return units;
}

Units Characters(std::string_view text) {
  return CutInto([](std::string_view rest) { return utf8::Prefix(rest, 1); }, text);
}

Units Clusters(std::string_view text) { return CutInto(utf8::FirstGrapheme, text); }

int64_t NotNegative(int64_t number) { return std::max<int64_t>(number, 0); }

// The items from `start` up to `end`. A negative position counts from the end.
template <typename Items>
auto Range(const Items& items, int64_t start, int64_t end = kToTheEnd) {
  const int64_t count = std::ssize(items);
  const auto resolve = [count](int64_t position) {
    return std::clamp<int64_t>(position < 0 ? position + count : position, 0, count);
  };
  return std::span(items).subspan(resolve(start), NotNegative(resolve(end) - resolve(start)));
}

std::string TextOf(std::span<const std::string_view> units) { return Join(units, ""); }

// The last `count` units; for a negative count, all but so many first ones.
std::string Last(const Units& units, int64_t count) {
  return count == 0 ? "" : TextOf(Range(units, -std::max(count, -kToTheEnd)));
}

std::string Mid(const Units& units, int64_t start, int64_t length) {
  return TextOf(Range(Range(units, start), 0, NotNegative(length)));
}

// Takes the two positions in either order.
std::string Substring(const Units& units, int64_t start, OptionalInteger end) {
  const auto [low, high] = std::minmax({NotNegative(start), NotNegative(end.value_or(kToTheEnd))});
  return TextOf(Range(units, low, high));
}

Value Slice(const Value& whole, OptionalInteger start, OptionalInteger end) {
  const auto part_of = [&](const auto& items) {
    return Range(items, start.value_or(0), end.value_or(kToTheEnd));
  };
  if (!whole.IsList()) return TextOf(part_of(Characters(val::String(whole))));

  const std::span<const Value> part = part_of(whole.Elements());
  if (!whole.IsTextList()) return List(part.begin(), part.end());

  TextList texts;
  for (const Value& text : part) texts.push_back(*text.IfText());
  return texts;
}

std::string GraphemeSlice(Text text, OptionalInteger start, OptionalInteger end) {
  return TextOf(Range(Clusters(text), start.value_or(0), end.value_or(kToTheEnd)));
}

// The first place of `part` in `units` at or after `from`, or -1. Both may come from outside, so
// the search looks at each unit of the text a bounded number of times (Knuth, Morris and Pratt),
// where comparing the whole part again from each unit costs the product of their lengths.
int64_t FirstIndexOf(const Units& units, const Units& part, size_t from) {
  if (part.empty()) return -1;

  // For each length of a matched beginning of the part, the longest beginning that it ends with.
  std::vector<size_t> fallback(part.size(), 0);
  for (size_t i = 1, matched = 0; i < part.size(); ++i) {
    while (matched > 0 && part[i] != part[matched]) matched = fallback[matched - 1];
    if (part[i] == part[matched]) ++matched;
    fallback[i] = matched;
  }

  for (size_t i = from, matched = 0; i < units.size(); ++i) {
    while (matched > 0 && units[i] != part[matched]) matched = fallback[matched - 1];
    if (units[i] == part[matched]) ++matched;
    if (matched == part.size()) return static_cast<int64_t>(i + 1 - part.size());
  }
  return -1;
}

int64_t GraphemeIndex(Text text, Text part, OptionalInteger start) {
  return FirstIndexOf(Clusters(text), Clusters(part),
                      static_cast<size_t>(NotNegative(start.value_or(0))));
}

}  // namespace

expression::FunctionGroup PositionFunctions() {
  return {
      {"RuneCount", [](Text text) { return static_cast<int64_t>(utf8::Length(text)); }},
      {"Left", [](Text text, int64_t count) { return Mid(Characters(text), 0, count); }},
      {"Right",
       [](Text text, int64_t count) { return Last(Characters(text), NotNegative(count)); }},
      // Alone among these, Mid counts its position from 1.
      {"Mid",
       [](Text text, int64_t position, int64_t length) {
         return Mid(Characters(text), position > 0 ? position - 1 : 0, length);
       }},
      {"Substring", [](Text text, int64_t start,
                       OptionalInteger end) { return Substring(Characters(text), start, end); }},
      {"Slice", Slice},

      {"GraphemeCount", [](Text text) { return std::ssize(Clusters(text)); }},
      {"GraphemeLeft", [](Text text, int64_t count) { return GraphemeSlice(text, 0, count); }},
      {"GraphemeRight", [](Text text, int64_t count) { return Last(Clusters(text), count); }},
      {"GraphemeMid",
       [](Text text, int64_t start, int64_t length) { return Mid(Clusters(text), start, length); }},
      {"GraphemeIndex", GraphemeIndex},
      {"GraphemeSubstring",
       [](Text text, int64_t start, OptionalInteger end) {
         return Substring(Clusters(text), start, end);
       }},
      {"GraphemeSlice", GraphemeSlice},
  };
}

}  // namespace velmor::functions
