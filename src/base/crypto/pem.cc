/*
 * Splits PEM text into blocks and writes blocks back as text. Decoding goes line by line with at
 * most one block open, gathering its headers and base64 until the END line of the same type, where
 * the body is decoded.
 */
#include "base/crypto/pem.h"

#include <optional>

#include "base/encoding.h"
#include "base/text.h"

namespace velmor::crypto {
namespace {

constexpr std::string_view kDashes = "-----";
constexpr size_t kLineLength = 64;

std::string Boundary(std::string_view word, std::string_view type) {
  return fmt::format("{0}{1} {2}{0}", kDashes, word, type);
}

}  // namespace

std::vector<PemBlock> DecodePem(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::optional<PemBlock> open;
  std::string base64;
  for (const std::string& raw_line : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw_line);
    // The suffix is tested first because ConsumePrefix shortens `line`, which the branches below
    // need whole. A new BEGIN line drops a block that is still open.
    if (line.ends_with(kDashes) && ConsumePrefix(line, "-----BEGIN ")) {
      open = PemBlock{.type = std::string(TrimSuffix(line, kDashes))};
      base64.clear();
    } else if (open && line == Boundary("END", open->type)) {
      if (Result<std::string> bytes = DecodeBase64(base64)) {
        open->bytes = std::move(*bytes);
        blocks.push_back(std::move(*open));
      }
      // The block ends here even when its base64 did not decode; it is then left out without an
      // error.
      open.reset();
    } else if (open && base64.empty() && Contains(line, ':')) {
      open->headers.emplace_back(line);
    } else if (open) {
      base64 += Join(SplitWords(line), "");
    }
  }
  return blocks;
}

std::string EncodePem(const PemBlock& block) {
  std::string text = Boundary("BEGIN", block.type) + "\n";
  if (!block.headers.empty()) text += Join(block.headers, "\n") + "\n\n";

  const std::string base64 = EncodeBase64(block.bytes);
  // A full line holds 48 bytes: 100 bytes become 136 characters, in lines of 64, 64 and 8.
  for (size_t start = 0; start < base64.size(); start += kLineLength) {
    text += base64.substr(start, kLineLength) + "\n";
  }
  return text + Boundary("END", block.type) + "\n";
}

}  // namespace velmor::crypto
