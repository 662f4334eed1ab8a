// Characters as people see them: the extended grapheme clusters of Unicode Standard Annex #29.

#pragma once

#include <string_view>

namespace velmor::utf8 {

// The cluster that `text` begins with; empty only for an empty text. An invalid byte counts as
// U+FFFD.
std::string_view FirstGrapheme(std::string_view text);

}  // namespace velmor::utf8
