// Finding the encoding of an HTML document, as the WHATWG standard has browsers do.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::html {

// Gives the document in UTF-8. Its encoding is the first known one of: its byte-order mark, the
// `charset` that it came with, and a "meta" element near its start; else UTF-8 if it is valid so,
// and else windows-1252.
Result<std::string> Decode(std::string_view bytes, std::string_view charset);

}  // namespace velmor::html
