#include "value/json_stream.h"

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

// Doubles the buffer until it holds the next value. One that reaches the buffer's end may go on,
// if it is a number.
Result<std::string_view> PeekValue(BufferedReader& reader) {
  std::string_view buffered = TRY(PeekToken(reader));
  if (buffered.empty()) return kErrCutShort;

  while (true) {
    Result<std::string_view> value = FirstValue(buffered);
    if (value ? value->size() < buffered.size() : !value.Is(kErrCutShort)) return value;

    const size_t before = buffered.size();
    buffered = TRY(reader.Peek(before * 2));
    if (buffered.size() == before) return FirstValue(buffered);
  }
}

}  // namespace

Status ForEachElement(Reader& source, const std::function<Status(std::string_view)>& visit) {
  BufferedReader reader(source);
  if (TRY(PeekToken(reader)).empty()) return kErrEmpty;
  if (!TRY(Accept(reader, '['))) return kErrNotArray;
  if (TRY(Accept(reader, ']'))) return {};

  do {
    const std::string_view element = TRY(PeekValue(reader));
    TRY(visit(element));
    reader.Skip(element.size());
  } while (TRY(Accept(reader, ',')));

  if (!TRY(Accept(reader, ']'))) return kErrArrayNotClosed;
  return {};
}

}  // namespace velmor::json
