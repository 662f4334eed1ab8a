// The encodings that let any text and any bytes travel as short lines of ASCII (RFC 2045 and 2047).

#pragma once

#include <string>
#include <string_view>

#include "base/io.h"

namespace velmor::smtp {

enum class WordEncoding { kQ, kB };

// Whether `text` holds anything but printable ASCII and tabs.
bool NeedsEncoding(std::string_view text);

// A header's text as encoded words between blanks, if it needs that, and else as it stands.
std::string EncodeWords(std::string_view text, WordEncoding encoding);

// Every kind of line break becomes CR LF.
std::string EncodeQuotedPrintable(std::string_view text);

// Copies in base64, in lines of 76 characters with no break after the last.
Status CopyAsBase64(Writer& to, Reader& from);

}  // namespace velmor::smtp
