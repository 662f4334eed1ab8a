// Lenient conversions of any Value to a wanted kind, and the comparison built on them. None fails:
// what does not convert gives false, zero, an empty text or the zero time. Lists, objects and
// durations convert to no number. Bytes convert as the UTF-8 text that they hold.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/value.h"

namespace velmor::val {

// A number or a time's Unix seconds other than 0; "1", "t", "T", "TRUE", "true" and "True".
bool Bool(const Value& value);

// Fractions are cut off; a text must be exactly a base-10 integer; a time gives its Unix seconds.
int64_t Int64(const Value& value);

// A text must be exactly a floating-point literal within range.
double Float(const Value& value);

// A text is read at 64 bits of precision, anything else goes through Float().
velmor::Decimal Decimal(const Value& value);

// Null is empty, floats have no exponent, times are RFC 3339, lists and objects are JSON.
std::string String(const Value& value);

// What String() gives, as a part of the value itself where it holds that text already: a text, or
// bytes of valid UTF-8. Nothing for any other value, which String() makes anew.
std::optional<std::string_view> StringView(const Value& value);

// As String(), with bytes decoded from the named encoding; empty when that fails.
std::string StringWithEncoding(const Value& value, std::string_view charset);

// Numbers are Unix seconds, shown in UTC. Texts are read by ParseDate() in `zone`, or locally.
Time DateWithLocation(const Value& value, const Zone& zone);
Time Date(const Value& value);

// Bytes as they are, anything else as String().
std::string Binary(const Value& value);

// As String() and Binary(), for a value that is written or sent as it converts: these fail where
// those give an empty text for a list or object that JSON cannot write (one that holds a NaN or an
// infinity, say), so that nothing is written or sent in its place.
Result<std::string> CheckedString(const Value& value);
Result<std::string> CheckedBinary(const Value& value);

// Texts and bytes are decoded as JSON, lists and objects stay, any other value becomes the one
// element of a list. Null and what is not JSON give an empty list.
Value Json(const Value& value);

// Reads RFC 3339, or "2024-01-02T03:04:05" or "20240102T030405", each with an optional fraction and
// an optional zone abbreviation after a blank. A time without offset or abbreviation is in `zone`.
Result<Time> ParseDate(std::string_view text, const Zone& zone);

// Truncates toward zero and holds the result within range; 0 for what is not a number.
int64_t TruncateToInt64(double number);

// Gives -1, 0 or 1, after converting both values to whichever of their kinds comes first in: bool,
// decimal, float, integer, text, time, bytes. A value of any other kind, unsigned integers among
// them, equals everything; so this is not a strict weak order, and std::sort must not be given it.
int Compare(const Value& left, const Value& right);

}  // namespace velmor::val
