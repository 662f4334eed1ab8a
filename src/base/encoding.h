// Bytes as text: base64 (RFC 4648), hexadecimal and percent-encoding.

#pragma once

#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace velmor {

struct Base64Form {
  bool url_safe = false;  // "-" and "_" in place of "+" and "/".
  bool padded = true;
};

inline constexpr Base64Form kBase64{};
inline constexpr Base64Form kBase64Unpadded{.padded = false};
inline constexpr Base64Form kBase64Url{.url_safe = true};
inline constexpr Base64Form kBase64UrlUnpadded{.url_safe = true, .padded = false};

std::string EncodeBase64(std::string_view bytes, Base64Form form = kBase64);

// Writes to `target` the base64 of what is written to it, as it comes, so that a long text is never
// held whole: only the one or two bytes that do not yet make a group of three wait for the next
// write, and Finish() writes them, padded as `form` says. The text is that which EncodeBase64()
// gives for all the bytes at once. `target` must outlive it.
class Base64Writer : public Writer {
 public:
  explicit Base64Writer(Writer& target, Base64Form form = kBase64) : target_(target), form_(form) {}

  Status Write(std::string_view data) override;

  // Writes the last group. Fails as `target` does.
  Status Finish();

 private:
  Writer& target_;
  Base64Form form_;
  std::string waiting_;  // Fewer than three bytes.
};

// Skips line breaks. Anything else that is not of `form`, missing or unwanted padding included,
// fails with "illegal base64 data at input byte N".
Result<std::string> DecodeBase64(std::string_view text, Base64Form form = kBase64);

// Two digits for each byte.
std::string EncodeHex(std::string_view bytes);
std::string EncodeHexUpper(std::string_view bytes);

// Takes pairs of digits of either case, and nothing else.
Result<std::string> DecodeHex(std::string_view text);

// Writes every byte as "%XX" but ASCII letters, digits, "-", "_", ".", "~" and the bytes of
// `also_plain`.
std::string EncodePercent(std::string_view bytes, std::string_view also_plain = {});

}  // namespace velmor
