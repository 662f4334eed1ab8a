// All the encodings of the WHATWG Encoding Standard, under the labels that web pages use for them.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::charset {

// The standard's name, in lower case, for `label`: "windows-1252" for "Latin1".
std::optional<std::string_view> FindWebEncoding(std::string_view label);

// Gives `bytes` as UTF-8, with U+FFFD for what the encoding does not define. Fails for an unknown
// label, and when the system lacks the encoding's tables.
Result<std::string> DecodeWebEncoding(std::string_view bytes, std::string_view label);

}  // namespace velmor::charset
