// How the operations read the values of a reply, which are all text.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/value.h"

namespace velmor::onvif {

// True for text that reads "true" in any letter case; anything else, a missing value too, is
// false.
bool ReplyBool(const Value& value);

// A signed decimal integer; 0 for anything else, and the nearest limit beyond the 64-bit range.
int64_t ReplyInt(const Value& value);

// The text, or empty for a value that is not text.
std::string ReplyText(const Value& value);

}  // namespace velmor::onvif
