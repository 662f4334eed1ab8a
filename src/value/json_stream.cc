#include "value/json_stream.h"

#include <utility>

#include "base/text.h"

namespace velmor::json {
namespace {

// Skips white space and gives what is buffered behind it; nothing at the end of the stream.
Result<std::string_view> PeekToken(BufferedReader& reader) {
  while (true) {
    const std::string_view buffered = TRY(reader.Peek());
    const std::string_view rest = TrimLeft(buffered, " \t\r\n");
    reader.Skip(buffered.size() - rest.size());
    if (!rest.empty() || buffered.empty()) return rest;
  }
}

Result<bool> Accept(BufferedReader& reader, char symbol) {
  if (!TRY(PeekToken(reader)).starts_with(symbol)) return false;
  reader.Skip(1);
  return true;
}

}  // namespace

ArrayReader::ArrayReader(Reader& source, size_t element_limit)
    : reader_(source), element_limit_(element_limit) {}

Status ArrayReader::Open() {
  const std::string_view first = TRY(PeekToken(reader_));
  if (first.empty()) return kErrEmpty;
  if (!TRY(Accept(reader_, '['))) {
    // An object is known by its first byte; anything else must read as a value to be one.
    if (first.front() != '{') {
      const Result<std::string_view> value = PeekValue();
      if (!value && !value.Is(kErrTooLarge)) return value.error();
    }
    return kErrNotArray;
  }
  ended_ = TRY(Accept(reader_, ']'));
  return {};
}

// Doubles the buffer until it holds the next value. One that reaches the buffer's end may go on,
// if it is a number.
Result<std::string_view> ArrayReader::PeekValue() {
  std::string_view buffered = TRY(PeekToken(reader_));
  if (buffered.empty()) return kErrCutShort;

  while (true) {
    Result<std::string_view> value = FirstValue(buffered);
    if (value ? value->size() < buffered.size() : !value.Is(kErrCutShort)) {
      if (value && value->size() > element_limit_) return kErrTooLarge;
      return value;
    }
    const size_t before = buffered.size();
    if (before > element_limit_) return kErrTooLarge;
    buffered = TRY(reader_.Peek(before * 2));
    if (buffered.size() == before) return FirstValue(buffered);
  }
}

Result<std::optional<std::string_view>> ArrayReader::Next() {
  if (ended_) return std::nullopt;
  reader_.Skip(std::exchange(pending_, 0));
  if (!first_) {
    if (TRY(Accept(reader_, ']'))) {
      ended_ = true;
      return std::nullopt;
    }
    if (!TRY(Accept(reader_, ','))) return kErrArrayNotClosed;
  }
  first_ = false;
  const std::string_view element = TRY(PeekValue());
  pending_ = element.size();
  return element;
}

Status ForEachElement(Reader& source, const std::function<Status(std::string_view)>& visit) {
  ArrayReader array(source);
  TRY(array.Open());
  while (const std::optional<std::string_view> element = TRY(array.Next())) TRY(visit(*element));
  return {};
}

Status ArrayWriter::Add(std::string_view element) {
  TRY(Begin());
  return out_.Write(element);
}

Status ArrayWriter::Begin() { return out_.Write(std::exchange(opened_, true) ? "," : "["); }

Status ArrayWriter::Close() { return out_.Write(std::exchange(opened_, true) ? "]" : "[]"); }

}  // namespace velmor::json
