#include "services/logs/paging/cursor.h"

#include "base/encoding.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::logs {
namespace {

// Keeps clients from depending on what a token holds. It protects nothing.
constexpr std::string_view kTokenMask = "velmor/logs-page#v1";

std::string XorCipher(std::string data) {
  for (size_t index = 0; index < data.size(); ++index) {
    data[index] = static_cast<char>(data[index] ^ kTokenMask[index % kTokenMask.size()]);
  }
  return data;
}

Result<LogPageCursor> ReadToken(std::string_view token) {
  const std::string text = XorCipher(TRY(DecodeBase64(Join(SplitWords(token), ""))));
  const auto cursor = TRY(json::Decode<std::optional<LogPageCursor>>(text));
  if (!cursor) return Error("cursor given to decode wasn't deocdeable. Was this tampered with?");
  return *cursor;
}

}  // namespace

std::string LogPageCursorWrapper::Encode() const {
  // Texts and integers always have a JSON form.
  return EncodeBase64(XorCipher(*json::Encode(cursor)));
}

Result<LogPageCursor> LogPageCursorWrapper::Decode(std::string_view token) {
  return TRY(ReadToken(token), "failed to decode Log Cursor");
}

Status LogPageCursorWrapper::ReadFrom(const Input& input) {
  std::string token;
  TRY(ReadAny(input, token));
  cursor = TRY(Decode(token));
  return {};
}

void LogPageCursorWrapper::WriteTo(Output& output) const { output.WriteText(Encode()); }

}  // namespace velmor::logs
