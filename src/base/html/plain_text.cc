#include "base/html/plain_text.h"

#include <algorithm>

#include "base/html/scanner.h"
#include "base/text.h"

namespace velmor::html {
namespace {

// The elements that an empty line sets off, and those that only have lines of their own.
constexpr std::string_view kParagraphs[] = {"blockquote", "dl", "h1", "h2", "h3",  "h4",    "h5",
                                            "h6",         "hr", "ol", "p",  "pre", "table", "ul"};
constexpr std::string_view kLines[] = {"address", "article", "aside",  "caption", "dd", "div",
                                       "dt",      "footer",  "header", "section", "li", "tr"};

template <size_t kCount>
bool IsAmong(const std::string_view (&names)[kCount], std::string_view name) {
  return std::ranges::find(names, name) != std::end(names);
}

class Renderer {
 public:
  void Add(const Token& token) {
    if (token.kind == Token::kText) {
      if (!in_title_) AddText(DecodeReferences(token.text));
      return;
    }

    const bool starts = token.kind == Token::kStartTag;
    if (token.name == "li") after_bullet_ = false;
    if (IsAmong(kParagraphs, token.name)) Separate("\n\n");
    if (IsAmong(kLines, token.name)) Separate("\n");
    if (token.name == "pre") preformatted_ = starts;
    if (token.name == "title") in_title_ = starts;
    if (token.name == "a") EndLink();
    if (starts) Start(token);
  }

  std::string Finish() {
    EndLink();
    return std::string(Trim(text_, "\n"));
  }

 private:
  void Start(const Token& tag) {
    if (tag.name == "br") {
      text_ += '\n';
    } else if (tag.name == "hr") {
      Append("----");
      Separate("\n\n");
    } else if (tag.name == "li") {
      Append("*");
      Separate(" ");
      after_bullet_ = true;
    } else if (tag.name == "td" || tag.name == "th") {
      Separate("\t");
    } else if (tag.name == "img") {
      AddText(DecodeReferences(tag.Attribute("alt")));
    } else if (tag.name == "a") {
      link_ = DecodeReferences(TrimSpace(tag.Attribute("href")));
    }
  }

  void EndLink() {
    const std::string link = std::exchange(link_, {});
    const bool is_shown = text_.ends_with(TrimPrefix(link, "mailto:"));
    if (is_shown || link.starts_with('#')) return;
    Separate(" ");
    Append("(" + link + ")");
  }

  void AddText(std::string_view text) {
    if (preformatted_) return Append(text);
    while (!text.empty()) {
      if (!ConsumeWhile(text, IsAsciiSpace).empty()) Separate(" ");
      Append(ConsumeWhile(text, [](char c) { return !IsAsciiSpace(c); }));
    }
  }

  // Of the separators that are asked for between two texts, the strongest is written.
  void Separate(std::string_view separator) {
    constexpr std::string_view kByStrength[] = {"", " ", "\t", "\n", "\n\n"};
    if (after_bullet_) return;
    if (std::ranges::find(kByStrength, separator) > std::ranges::find(kByStrength, separator_)) {
      separator_ = separator;
    }
  }

  void Append(std::string_view text) {
    if (text.empty()) return;
    const bool at_line_start = text_.empty() || text_.ends_with('\n');
    if (at_line_start && !separator_.empty()) separator_.remove_prefix(1);
    text_.append(separator_).append(text);
    separator_ = "";
    after_bullet_ = false;
  }

  std::string text_;
  std::string_view separator_;  // Is due before the next text.
  std::string link_;            // Of the anchor that is open.
  bool preformatted_ = false;
  bool in_title_ = false;
  bool after_bullet_ = false;  // An item's first text stays on the line of its bullet.
};

}  // namespace

std::string ToPlainText(std::string_view html) {
  Renderer renderer;
  Scanner scanner(html);
  while (const std::optional<Token> token = scanner.Next()) renderer.Add(*token);
  return renderer.Finish();
}

}  // namespace velmor::html
