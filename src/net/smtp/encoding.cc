/*
 * Turns text and bytes into short ASCII lines: encoded words for headers, quoted-printable for
 * texts and base64 for streams. The two text encodings build their whole result in memory, while
 * base64 goes from reader to writer one line at a time. Nothing is kept between calls.
 */
#include "net/smtp/encoding.h"

#include <algorithm>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::smtp {
namespace {

constexpr size_t kMaxWordLength = 75;
constexpr size_t kMaxLineLength = 76;
// 76 / 4 * 3 = 57 bytes. As a multiple of three it fills a line without padding.
constexpr size_t kBytesInBase64Line = kMaxLineLength / 4 * 3;

bool IsVisible(char c) { return c > ' ' && c <= '~'; }

std::string Escaped(char c) { return "=" + EncodeHexUpper(std::string_view(&c, 1)); }

std::string EncodeWord(std::string_view text, WordEncoding encoding) {
  if (encoding == WordEncoding::kB) return fmt::format("=?utf-8?b?{}?=", EncodeBase64(text));

  std::string encoded;
  for (const char c : text) {
    if (c == ' ') {
      // Since `_` stands for a blank, a real one is escaped below, as "=5F".
      encoded += '_';
    } else if (IsVisible(c) && !Contains("=?_", c)) {
      encoded += c;
    } else {
      encoded += Escaped(c);
    }
  }
  return fmt::format("=?utf-8?q?{}?=", encoded);
}

void AppendQuotedPrintableLine(std::string& encoded, std::string_view line) {
  size_t length = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A blank at the end of a line could be stripped on the way, so there it is escaped.
    const bool is_inner_blank = (c == ' ' || c == '\t') && i + 1 < line.size();
    const std::string piece =
        (IsVisible(c) && c != '=') || is_inner_blank ? std::string(1, c) : Escaped(c);
    // `>=` keeps a column free for the "=" of the soft break. After 73 characters "=C3" would
    // reach 76, so it moves to the next line whole.
    if (length + piece.size() >= kMaxLineLength) {
      encoded += "=\r\n";
      length = 0;
    }
    encoded += piece;
    length += piece.size();
  }
}

}  // namespace

bool NeedsEncoding(std::string_view text) {
  return !std::ranges::all_of(text, [](char c) { return IsVisible(c) || c == ' ' || c == '\t'; });
}

std::string EncodeWords(std::string_view text, WordEncoding encoding) {
  if (!NeedsEncoding(text)) return std::string(text);

  std::vector<std::string> words;
  while (!text.empty()) {
    size_t size = 0;
    while (size < text.size()) {
      const size_t longer = size + utf8::DecodeFirst(text.substr(size)).size;
      // The frame takes 12 characters and leaves 63. Growing by whole characters keeps each one
      // within a single word.
      if (EncodeWord(text.substr(0, longer), encoding).size() > kMaxWordLength) break;
      size = longer;
    }
    words.push_back(EncodeWord(text.substr(0, size), encoding));
    text.remove_prefix(size);
  }
  // Readers drop the blank between two encoded words, so it adds nothing to the text.
  return Join(words, " ");
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string encoded;
  while (true) {
    const std::string_view line = ConsumeWhile(text, [](char c) { return c != '\r' && c != '\n'; });
    AppendQuotedPrintableLine(encoded, line);
    // Tested before the break is consumed, so "a\n" keeps its line break and "a" gains none.
    if (text.empty()) return encoded;
    ConsumePrefix(text, "\r");
    ConsumePrefix(text, "\n");
    encoded += "\r\n";
  }
}

Status CopyAsBase64(Writer& to, Reader& from) {
  BufferedReader input(from);
  // The break is written ahead of each line but the first, which is why none follows the last.
  for (std::string_view line_break;; line_break = "\r\n") {
    const std::string_view bytes =
        TRY(input.Peek(kBytesInBase64Line)).substr(0, kBytesInBase64Line);
    if (bytes.empty()) return {};
    TRY(to.Write(std::string(line_break) + EncodeBase64(bytes)));
    input.Skip(bytes.size());
  }
}

}  // namespace velmor::smtp
