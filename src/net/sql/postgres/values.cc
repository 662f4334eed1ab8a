#include "net/sql/postgres/values.h"

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/sql/connection.h"
#include "value/convert.h"

namespace velmor::postgres {
namespace {

enum Type : unsigned {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampWithZone = 1184,
  kJsonb = 3802,
};

constexpr std::string_view kHexPrefix = "\\x";

// The server writes as much of an offset as it needs.
constexpr std::string_view kTimeLayouts[] = {kLayoutDateTime, "2006-01-02 15:04:05-07",
                                             "2006-01-02 15:04:05-07:00",
                                             "2006-01-02 15:04:05-07:00:00", kLayoutDate};

Result<std::string> ArrayLiteral(const List& elements) {
  TextList texts;
  for (const Value& element : elements) {
    if (element.IsNull()) {
      texts.emplace_back("NULL");
    } else if (element.IsList()) {
      texts.push_back(TRY(ArrayLiteral(element.Elements())));
    } else {
      const std::string text = ReplaceAll(val::Binary(TRY(sql::Scalar(element))), "\\", "\\\\");
      texts.push_back('"' + ReplaceAll(text, "\"", "\\\"") + '"');
    }
  }
  return '{' + Join(texts, ",") + '}';
}

// What no Time can hold, such as "infinity", stays a text.
Value DecodeTime(std::string_view text) {
  for (const std::string_view layout : kTimeLayouts) {
    if (const Result<Time> time = ParseTime(layout, text)) return *time;
  }
  return text;
}

}  // namespace

Result<std::optional<std::string>> EncodeValue(const Value& value, unsigned type) {
  if (value.IsNull()) return std::optional<std::string>();

  const bool takes_json = type == kJson || type == kJsonb || type == kText || type == kVarchar;
  std::string text = value.IsList() && !takes_json ? TRY(ArrayLiteral(value.Elements()))
                                                   : val::Binary(TRY(sql::Scalar(value)));
  if (type == kBytea) text = std::string(kHexPrefix) + EncodeHex(text);
  if (Contains(text, '\0')) return Error("sql: a text argument holds a NUL character");
  return std::make_optional(std::move(text));
}

Result<Value> DecodeValue(std::string_view text, unsigned type) {
  switch (type) {
    case kBool:
      return Value(text == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return Value(TRY(ParseInt(text)));
    case kFloat4:
      return Value(TRY(ParseFloat32(text)));
    case kFloat8:
      return Value(TRY(ParseFloat(text)));
    case kBytea:
      if (!ConsumePrefix(text, kHexPrefix)) return Error("bytea_output must be hex");
      return Value(Blob{TRY(DecodeHex(text))});
    case kDate:
    case kTimestamp:
    case kTimestampWithZone:
      return DecodeTime(text);
    default:
      return Value(text);
  }
}

}  // namespace velmor::postgres
