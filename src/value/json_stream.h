// Reading and writing a JSON array that may be too long to hold in memory.

#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "base/io.h"
#include "value/json.h"

namespace velmor::json {

inline constexpr ErrorKind kErrNotArray{"not a JSON array"};
inline constexpr ErrorKind kErrArrayNotClosed{"JSON array is not closed"};

// Gives the elements of an array one at a time, as the caller asks for them. Only the element at
// hand is held in memory.
class ArrayReader {
 public:
  // `source` must outlive the reader. An element longer than `element_limit` fails with
  // kErrTooLarge before more of it is buffered.
  explicit ArrayReader(Reader& source, size_t element_limit = std::numeric_limits<size_t>::max());

  // Reads up to and including "[". Fails with kErrEmpty when there is only white space, with
  // kErrNotArray when another value comes first, and with the reader's own error (a syntax error,
  // kErrCutShort) when the text begins with no value at all.
  Status Open();

  // The text of the next element, valid until the next call; none after the closing "]". Fails
  // with kErrArrayNotClosed when neither "," nor "]" follows an element. What follows the array
  // is not looked at.
  Result<std::optional<std::string_view>> Next();

 private:
  Result<std::string_view> PeekValue();

  BufferedReader reader_;
  size_t element_limit_;
  size_t pending_ = 0;  // The bytes of the element last given, skipped at the next call.
  bool first_ = true;
  bool ended_ = false;
};

// Hands the text of each element to `visit` as it arrives, up to the first failure. Fails with
// kErrEmpty when there is only white space. What follows the array is not looked at.
Status ForEachElement(Reader& source, const std::function<Status(std::string_view element)>& visit);

// Writes an array to `out` as its elements come, each already encoded, so that only the element at
// hand is held: "[", the elements between commas, "]". `out` must outlive the writer.
class ArrayWriter {
 public:
  explicit ArrayWriter(Writer& out) : out_(out) {}

  Status Add(std::string_view element);

  // Begins the next element, whose text the caller then writes to `out` itself, as it comes, so
  // that even one long element is never held whole.
  Status Begin();

  // Ends the array; one without elements is written "[]".
  Status Close();

 private:
  Writer& out_;
  bool opened_ = false;
};

}  // namespace velmor::json
