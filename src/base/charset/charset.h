// Named text encodings, to and from UTF-8: UTF-8 itself, and Shift_JIS, EUC-JP and ISO-2022-JP as
// the WHATWG Encoding Standard has them. Bytes that an encoding does not define decode to U+FFFD;
// a character that it cannot represent fails to encode.
//
// The names are "utf8", "utf-8", "UTF8" and "UTF-8" exactly and, in any letter case, "shift_jis",
// "shift-jis", "shiftjis", "sjis", "euc-jp", "euc_jp", "eucjp", "iso2022jp" and "iso-2022-jp".

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace velmor::charset {

inline constexpr ErrorKind kErrUnknownEncoding{"unknown encoding"};
inline constexpr ErrorKind kErrUnrepresentable{"encoding: rune not supported by encoding."};

// Whether `encoding` is one of the names of UTF-8.
bool IsNativeEncoding(std::string_view encoding);

// Decoding UTF-8 drops a leading byte-order mark.
Result<std::string> Decode(std::string_view bytes, std::string_view encoding);
Result<std::string> Encode(std::string_view text, std::string_view encoding);

// What Decode() makes of `bytes` as UTF-8, as a part of them, when they are valid UTF-8: so that
// such bytes can be read as text without a copy. Nothing when they are not.
std::optional<std::string_view> ValidUtf8Text(std::string_view bytes);

// Yields `source`, which must outlive it, as UTF-8.
Result<std::unique_ptr<Reader>> NewReader(Reader& source, std::string_view encoding);

// Takes UTF-8, cut anywhere, and passes it on encoded.
class EncodingWriter : public Writer {
 public:
  // Ends the text, but not the target.
  virtual Status Close() = 0;
};

// `target` must outlive the writer.
Result<std::unique_ptr<EncodingWriter>> NewWriter(Writer& target, std::string_view encoding);

}  // namespace velmor::charset
