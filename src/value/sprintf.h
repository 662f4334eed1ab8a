// Formats that users write, in the manner of printf, over values of any kind.
//
//   %[flags][width][.precision][[position]]verb
//
//   flags      + (sign)   - (pad on the right)   0 (pad with zeros)   # (other form)   blank
//   any value  v (natural form)   T (kind)
//   booleans   t
//   integers   d b o x X   c (character)   q (quoted character)   U (code point)
//   floats and decimals   e E f F g G
//   texts and bytes       s   q (quoted)   x X (hexadecimal)
//
// Width and precision may be "*", taken from an argument. Positions count from 1. A verb given a
// list or an object applies to each of its elements.

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "value/value.h"

namespace velmor::val {

// Never fails: a mistake is written in its place, as in "%!d(string=a)", "%!s(MISSING)" and
// "%!(EXTRA int64=1)".
std::string Sprintf(std::string_view format, std::span<const Value> arguments);

}  // namespace velmor::val
