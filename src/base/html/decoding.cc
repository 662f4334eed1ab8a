#include "base/html/decoding.h"

#include "base/charset/byte_order_mark.h"
#include "base/charset/web_encodings.h"
#include "base/html/scanner.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::html {
namespace {

constexpr size_t kPrescanLength = 1024;

// The label in a text such as "text/html; charset='utf-8'".
std::string LabelInContent(std::string_view content) {
  const std::string lower = AsciiLower(content);
  std::string_view rest = TrimSpace(Cut(lower, "charset").after);
  if (!ConsumePrefix(rest, "=")) return "";
  rest = TrimLeft(TrimSpace(rest), "\"'");
  return std::string(rest.substr(0, rest.find_first_of("\"'; \t\r\n")));
}

std::string LabelOf(const Token& meta) {
  if (meta.attributes.contains("charset")) return std::string(meta.Attribute("charset"));
  if (!EqualsIgnoreCase(meta.Attribute("http-equiv"), "content-type")) return "";
  return LabelInContent(meta.Attribute("content"));
}

std::optional<std::string_view> Prescan(std::string_view bytes) {
  Scanner scanner(bytes.substr(0, kPrescanLength));
  while (const std::optional<Token> token = scanner.Next()) {
    if (token->kind != Token::kStartTag || token->name != "meta") continue;
    const std::optional<std::string_view> encoding = charset::FindWebEncoding(LabelOf(*token));
    if (!encoding) continue;

    // A document whose markup could be read as ASCII is not what these claim.
    if (encoding->starts_with("utf-16")) return "utf-8";
    return *encoding == "x-user-defined" ? "windows-1252" : *encoding;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> Decode(std::string_view bytes, std::string_view charset) {
  if (charset::HasByteOrderMark(bytes)) return charset::DecodeByByteOrderMark(bytes);

  std::optional<std::string_view> encoding = charset::FindWebEncoding(charset);
  if (!encoding) encoding = Prescan(bytes);
  if (!encoding) encoding = utf8::IsValid(bytes) ? "utf-8" : "windows-1252";
  return charset::DecodeWebEncoding(bytes, *encoding);
}

}  // namespace velmor::html
