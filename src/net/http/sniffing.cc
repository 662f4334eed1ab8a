// DetectContentType() of media_type.h, after https://mimesniff.spec.whatwg.org/.

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "net/http/media_type.h"

namespace velmor::http {
namespace {

using namespace std::string_view_literals;

// Content of a type begins with `prefix`, and has `mark` at `mark_offset`.
struct Signature {
  std::string_view type;
  std::string_view prefix;
  // When empty it matches any content, which leaves the prefix to decide alone.
  std::string_view mark;
  size_t mark_offset = 8;  // Where RIFF and its kin name their format.
};

// The first match wins. Entries that contain a NUL need the sv suffix, since a plain literal would
// end there: "\0\0\1\0" would become an empty prefix, which fits everything. The entry with an
// empty prefix on purpose is recognised by its mark alone.
constexpr Signature kSignatures[] = {
    {"application/pdf", "%PDF-"},
    {"application/postscript", "%!PS-Adobe-"},
    {"text/plain; charset=utf-16be", "\xFE\xFF"},
    {"text/plain; charset=utf-16le", "\xFF\xFE"},
    {kPlainTextType, "\xEF\xBB\xBF"},
    {"image/x-icon", "\0\0\1\0"sv},
    {"image/x-icon", "\0\0\2\0"sv},
    {"image/bmp", "BM"},
    {"image/gif", "GIF87a"},
    {"image/gif", "GIF89a"},
    {"image/webp", "RIFF", "WEBPVP"},
    {"image/png", "\x89PNG\r\n\x1A\n"},
    {"image/jpeg", "\xFF\xD8\xFF"},
    {"audio/aiff", "FORM", "AIFF"},
    {"audio/mpeg", "ID3"},
    {"application/ogg", "OggS\0"sv},
    {"audio/midi", "MThd\0\0\0\6"sv},
    {"video/avi", "RIFF", "AVI "},
    {"audio/wave", "RIFF", "WAVE"},
    {"video/webm", "\x1A\x45\xDF\xA3"},
    {"application/vnd.ms-fontobject", "", "LP", 34},
    {"font/ttf", "\0\1\0\0"sv},
    {"font/otf", "OTTO"},
    {"font/collection", "ttcf"},
    {"font/woff", "wOFF"},
    {"font/woff2", "wOF2"},
    {"application/x-gzip", "\x1F\x8B\x08"},
    {"application/zip", "PK\3\4"},
    {"application/x-rar-compressed", "Rar!\x1A\x07\0"sv},
    {"application/x-rar-compressed", "Rar!\x1A\x07\1\0"sv},
    {"application/wasm", "\0asm"sv},
};

// "<B" does not cover "<BODY", because IsHtml() wants the tag name to end where the opening does.
constexpr std::string_view kHtmlOpenings[] = {"<!DOCTYPE HTML",
                                              "<HTML",
                                              "<HEAD",
                                              "<SCRIPT",
                                              "<IFRAME",
                                              "<H1",
                                              "<DIV",
                                              "<FONT",
                                              "<TABLE",
                                              "<A",
                                              "<STYLE",
                                              "<TITLE",
                                              "<B",
                                              "<BODY",
                                              "<BR",
                                              "<P",
                                              "<!--"};

constexpr std::string_view kWhiteSpace = "\t\n\f\r ";

bool HasAt(std::string_view content, size_t offset, std::string_view bytes) {
  // substr() throws when the offset lies past the end, so short content is clamped to an empty
  // tail, which only empty `bytes` match.
  return content.substr(std::min(offset, content.size())).starts_with(bytes);
}

bool IsHtml(std::string_view text) {
  return std::ranges::any_of(kHtmlOpenings, [&](std::string_view opening) {
    // "<p>" and "<a href" pass, "<pre>" does not. Text that stops right after an opening fails as
    // well, and the size check keeps the index in range.
    return StartsWithIgnoreCase(text, opening) && text.size() > opening.size() &&
           Contains(" >", text[opening.size()]);
  });
}

// The first box is "ftyp": four-byte words for its size, its name, a brand, a version, more brands.
bool IsMp4(std::string_view content) {
  constexpr size_t kWord = 4;
  if (!HasAt(content, kWord, "ftyp")) return false;
  uint32_t box_size = 0;
  // The size is big-endian: 00 00 00 18 gives 24. Bytes are taken unsigned so that those from 0x80
  // up do not sign-extend.
  for (const unsigned char byte : content.substr(0, kWord)) box_size = box_size << 8 | byte;
  if (box_size > content.size() || box_size % kWord != 0) return false;

  // A size of 24 looks at offsets 8, 16 and 20, passing over the version at 12. Three letters are
  // compared, so "mp41" and "mp42" both count.
  for (size_t offset = 2 * kWord; offset < box_size; offset += kWord) {
    if (offset != 3 * kWord && HasAt(content, offset, "mp4")) return true;
  }
  return false;
}

// Escape and bytes from 0x7F up pass as text; NUL and vertical tab are binary.
bool IsBinaryByte(unsigned char byte) {
  return byte < ' ' && byte != '\x1B' && !Contains(kWhiteSpace, static_cast<char>(byte));
}

}  // namespace

// Markup is looked for past leading white space, signatures from the very first byte. IsMp4() goes
// before the table because a box size of 256 is written 00 00 01 00, which is also an icon's
// prefix. Empty content matches nothing and comes out as plain text.
std::string_view DetectContentType(std::string_view content) {
  content = content.substr(0, kSniffLength);
  const std::string_view text = TrimLeft(content, kWhiteSpace);
  if (IsHtml(text)) return "text/html; charset=utf-8";
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (IsMp4(content)) return "video/mp4";
  for (const Signature& signature : kSignatures) {
    if (content.starts_with(signature.prefix) &&
        HasAt(content, signature.mark_offset, signature.mark)) {
      return signature.type;
    }
  }
  return std::ranges::any_of(content, IsBinaryByte) ? kBinaryType : kPlainTextType;
}

}  // namespace velmor::http
