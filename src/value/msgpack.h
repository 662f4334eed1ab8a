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

// What the values read against it may take up in memory, together: each element and member, and
// the bytes of texts, counted as they are decoded and not as lengths declare them. A few bytes of
// input can ask for many elements, so a reader of untrusted input needs one.
class Budget {
 public:
  explicit Budget(size_t bytes) : limit_(bytes), left_(bytes) {}

  // Fails with kErrTooLarge once more than the limit would be spent.
  Status Spend(size_t bytes);

 private:
  size_t limit_;
  size_t left_;
};

// Reads one value and not a byte more, so raw bytes may lie between values. Give it a buffered
// reader. Fails with kErrEndOfStream when the stream ends before the value, and with
// kErrUnexpectedEnd inside it. Keys must be texts. Times come in the local zone. Without a budget
// the input must be trusted.
Result<Value> Read(Reader& reader);
Result<Value> Read(Reader& reader, Budget& budget);

// Reads the first value of `bytes`.
Result<Value> Decode(std::string_view bytes);
Result<Value> Decode(std::string_view bytes, Budget& budget);

}  // namespace velmor::msgpack
