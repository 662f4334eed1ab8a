// MessagePack, with signed and unsigned integers kept apart: a signed 200 is D1 00 C8 and an
// unsigned one CC C8. Numbers from 0 to 127 have one form only, which reads as signed. A time is
// the extension of type 5: eight bytes of Unix seconds and four of nanoseconds.

#pragma once

#include <string>
#include <string_view>

#include "base/io.h"
#include "value/value.h"

namespace velmor::msgpack {

// Appends the most compact form of `value`; a decimal goes as text and a duration as nanoseconds.
// Fails when something is too long or nested too deeply for the format.
Status Append(std::string& out, const Value& value);
Result<std::string> Encode(const Value& value);

// Reads one value and not a byte more, so raw bytes may lie between values. Give it a buffered
// reader. Fails with kErrEndOfStream when the stream ends before the value, and with
// kErrUnexpectedEnd inside it. Keys must be texts. Times come in the local zone.
Result<Value> Read(Reader& reader);

// Reads the first value of `bytes`.
Result<Value> Decode(std::string_view bytes);

}  // namespace velmor::msgpack
