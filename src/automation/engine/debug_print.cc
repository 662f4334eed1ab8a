#include "automation/engine/debug_print.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"

namespace velmor::action {
namespace {

using Lines = std::vector<std::string>;

constexpr int kIndentWidth = 2;

// Every line within a level carries that level's indent, so a chain of nested lists would cost the
// square of its depth. Deeper content is shown as "..." in its brackets.
constexpr int kMaxPrintedDepth = 32;

std::string PrintLeaf(const Value& value) {
  if (const std::string* text = value.IfText()) return Quote(*text) + "(string)";
  if (value.IsTime()) return fmt::format("{}(time)", value);
  if (const std::string* bytes = value.IfBytes()) {
    std::string digits;
    for (const char& byte : *bytes) digits += (digits.empty() ? "" : " ") + EncodeHex({&byte, 1});
    return fmt::format("[{}]({})", digits, value.TypeName());
  }
  return fmt::format("{}({})", value, value.TypeName());
}

// The request that a user service hands to its action carries its headers, and with them what
// opens the service or the caller's session. Each value stands on a line of its own, where the
// log cannot tell it from any other.
bool IsCredentialHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "Authorization") || EqualsIgnoreCase(name, "Proxy-Authorization") ||
         EqualsIgnoreCase(name, "Cookie") || EqualsIgnoreCase(name, "Set-Cookie");
}

// `label` stands between the indent and the value's first line.
void Print(const Value& value, int depth, const std::string& label, Lines& lines) {
  const std::string indent(kIndentWidth * depth, ' ');
  if (!value.IsList() && !value.IsObject()) {
    lines.push_back(indent + label + PrintLeaf(value));
    return;
  }

  const std::string brackets = value.IsList() ? "[]" : "{}";
  if (value.Elements().empty() && value.Members().empty()) {
    lines.push_back(indent + label + brackets);
    return;
  }
  lines.push_back(indent + label + brackets.front());
  if (depth >= kMaxPrintedDepth) {
    lines.push_back(std::string(kIndentWidth * (depth + 1), ' ') + "...");
  } else {
    for (const Value& element : value.Elements()) Print(element, depth + 1, "", lines);
    for (const auto& [key, member] : value.Members()) {
      if (IsCredentialHeader(key)) {
        lines.push_back(
            fmt::format("{}{}: (hidden value)", std::string(kIndentWidth * (depth + 1), ' '), key));
      } else {
        Print(member, depth + 1, key + ": ", lines);
      }
    }
  }
  lines.push_back(indent + brackets.back());
}

}  // namespace

Lines PrintLines(const Value& value) {
  Lines lines;
  Print(value, 0, "", lines);
  return lines;
}

Lines PrintSet(std::string_view heading, const Properties& set,
               std::span<const std::string_view> secrets) {
  if (set.Length() == 0) return {};
  Lines lines = {fmt::format("* {}", heading)};
  for (const auto& [key, value] : set.GetMap().Members()) {
    if (std::ranges::count(secrets, key) > 0) {
      lines.push_back(fmt::format("  {}: (encrypted value)", key));
    } else {
      Print(value, 1, key + ": ", lines);
    }
  }
  return lines;
}

}  // namespace velmor::action
