// Texts that name their own Unicode encoding by a byte-order mark.

#pragma once

#include <string>
#include <string_view>

namespace velmor::charset {

bool HasByteOrderMark(std::string_view bytes);

// Gives `bytes` as UTF-8 without the mark. They are UTF-16 or UTF-32 if the mark says so, and else
// UTF-8. What is malformed becomes U+FFFD.
std::string DecodeByByteOrderMark(std::string_view bytes);

}  // namespace velmor::charset
