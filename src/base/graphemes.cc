#include "base/graphemes.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace velmor::utf8 {

std::string_view FirstGrapheme(std::string_view text) {
  Character last = DecodeFirst(text);
  size_t size = last.size;
  utf8proc_int32_t state = 0;

  while (size < text.size()) {
    const Character next = DecodeFirst(text.substr(size));
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(last.code),
                                         static_cast<utf8proc_int32_t>(next.code), &state)) {
      break;
    }
    size += next.size;
    last = next;
  }
  return text.substr(0, size);
}

}  // namespace velmor::utf8
