#include "base/html/scanner.h"

#include <gumbo.h>

#include "base/handle.h"
#include "base/text.h"

namespace velmor::html {
namespace {

bool IsSpaceOrSlash(char c) { return IsAsciiSpace(c) || c == '/'; }
bool IsInValue(char c) { return !IsAsciiSpace(c) && c != '>'; }
bool IsInName(char c) { return IsInValue(c) && c != '/' && c != '='; }

bool BeginsTag(std::string_view text) {
  if (!ConsumePrefix(text, "<")) return false;
  ConsumePrefix(text, "/");
  return !text.empty() && IsAsciiLetter(text.front());
}

const GumboNode& LastChild(const GumboNode& node) {
  const GumboVector& children = node.v.element.children;
  return *static_cast<const GumboNode*>(children.data[children.length - 1]);
}

}  // namespace

std::string_view Token::Attribute(const std::string& attribute) const {
  const auto found = attributes.find(attribute);
  return found != attributes.end() ? found->second : std::string_view();
}

std::optional<Token> Scanner::Next() {
  while (!rest_.empty()) {
    if (BeginsTag(rest_)) return ReadTag();
    if (rest_.starts_with("<!--")) {
      TakeUntil("-->");
    } else if (rest_.starts_with("<!") || rest_.starts_with("<?") || rest_.starts_with("</")) {
      TakeUntil(">");
    } else {
      const std::string_view text = rest_.substr(0, rest_.find('<', 1));
      rest_.remove_prefix(text.size());
      return Token{.text = text};
    }
  }
  return std::nullopt;
}

std::optional<Token> Scanner::ReadTag() {
  rest_.remove_prefix(1);
  Token tag{.kind = ConsumePrefix(rest_, "/") ? Token::kEndTag : Token::kStartTag};
  tag.name = AsciiLower(ConsumeWhile(rest_, IsInName));

  while (true) {
    ConsumeWhile(rest_, IsSpaceOrSlash);
    if (rest_.empty()) return std::nullopt;
    if (ConsumePrefix(rest_, ">")) break;
    std::string name = AsciiLower(ConsumeWhile(rest_, IsInName));
    tag.attributes.emplace(std::move(name), ReadValue());
  }

  const bool is_code = tag.name == "script" || tag.name == "style";
  if (tag.kind == Token::kStartTag && is_code) SkipToEndTag(tag.name);
  return tag;
}

std::string_view Scanner::ReadValue() {
  ConsumeWhile(rest_, IsAsciiSpace);
  if (!ConsumePrefix(rest_, "=")) return {};
  ConsumeWhile(rest_, IsAsciiSpace);
  for (const std::string_view quote : {"\"", "'"}) {
    if (ConsumePrefix(rest_, quote)) return TakeUntil(quote);
  }
  return ConsumeWhile(rest_, IsInValue);
}

std::string_view Scanner::TakeUntil(std::string_view end) {
  const Halves halves = Cut(rest_, end);
  rest_ = halves.after;
  return halves.before;
}

void Scanner::SkipToEndTag(std::string_view name) {
  do {
    TakeUntil("</");
  } while (!rest_.empty() && !StartsWithIgnoreCase(rest_, name));
  TakeUntil(">");
}

std::string DecodeReferences(std::string_view text) {
  if (!Contains(text, '&')) return std::string(text);

  // A document of nothing but text, which its first character keeps from being empty or trimmed.
  const std::string document = "." + ReplaceAll(text, "<", "&lt;");
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* parsed = gumbo_parse_with_options(&options, document.data(), document.size());
  const ScopeExit release([&] { gumbo_destroy_output(&options, parsed); });

  const GumboNode& body = LastChild(*parsed->root);
  return std::string(LastChild(body).v.text.text).substr(1);
}

}  // namespace velmor::html
