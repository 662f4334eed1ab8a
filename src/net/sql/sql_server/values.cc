/*
 * Turns values into typed arguments for a call and result columns back into values, through
 * FreeTDS's DB-Library. On the way out a value is first reduced to a scalar, whose kind then picks
 * the declaration, the library's type and the bytes. On the way back the column's type code picks
 * how its raw bytes are read, and a type without a case of its own goes through the library's text
 * conversion. Decoding reads the link's current row, so it has to happen before the next row is
 * fetched.
 */
#include "net/sql/sql_server/values.h"

#include <array>
#include <cstring>

#include "base/time_layout.h"
#include "net/sql/connection.h"
#include "value/convert.h"

namespace velmor::sql_server {
namespace {

// Seven digits of a second's fraction are all that datetimeoffset holds.
constexpr std::string_view kTimeLayout = "2006-01-02T15:04:05.0000000-07:00";
constexpr size_t kLongestShortText = 4000;
constexpr size_t kLongestConvertedText = 128;
constexpr uint64_t kMoneyScale = 10'000;
constexpr int kSecondsPerMinute = 60;
constexpr int kXmlType = 241;

template <typename T>
std::string Raw(T number) {
  return {reinterpret_cast<const char*>(&number), sizeof number};
}

template <typename T>
T Load(const BYTE* data) {
  T number;
  // The row's bytes need not be aligned for T, so they are copied rather than read through a cast
  // pointer.
  std::memcpy(&number, data, sizeof number);
  return number;
}

std::string MoneyText(int64_t units) {
  // Negating as unsigned is defined even for the lowest int64_t. The sign is written apart,
  // because -5 units divide to a whole part of 0 and must still give "-0.0005".
  const uint64_t size = units < 0 ? -static_cast<uint64_t>(units) : units;
  return fmt::format("{}{}.{:04}", units < 0 ? "-" : "", size / kMoneyScale, size % kMoneyScale);
}

// The high half carries the sign and the low half is unsigned: high -1 with low 4294967295 gives
// -1 unit, which is "-0.0001".
int64_t MoneyUnits(DBMONEY money) { return int64_t{money.mnyhigh} << 32 | money.mnylow; }

// A time without an offset is taken for UTC.
Result<Value> DecodeTime(DBPROCESS* link, int type, const BYTE* data) {
  // The link was opened in Microsoft's manner, which counts months from 1.
  tds_microsoft_dbdaterec2 parts{};
  if (dbanydatecrack(link, reinterpret_cast<DBDATEREC2*>(&parts), type, data) == FAIL) {
    return Error("mssql: unreadable time");
  }
  const Zone zone = parts.tzone != 0 ? Zone::Fixed(parts.tzone * kSecondsPerMinute) : Zone::Utc();
  return Value(Time::FromCivil({parts.year, parts.month, parts.day, parts.hour, parts.minute,
                                parts.second, parts.nanosecond},
                               zone));
}

Result<Value> ConvertToText(DBPROCESS* link, int type, const BYTE* data, DBINT size) {
  std::array<BYTE, kLongestConvertedText> text{};
  const DBINT length = dbconvert(link, type, data, size, SYBCHAR, text.data(), text.size());
  // A conversion that does not exist, or a text too long for the buffer, comes back as a negative
  // length.
  if (length < 0) return Errorf("mssql: unsupported column type {}", type);
  return Value(std::string(text.begin(), text.begin() + length));
}

}  // namespace

Result<Parameter> EncodeValue(const Value& value) {
  const Value scalar = TRY(sql::Scalar(value));
  if (scalar.IsNull()) return Parameter{"nvarchar(1) = NULL"};
  if (const bool* flag = scalar.IfBool()) return Parameter{"bit", SYBBIT, Raw(*flag)};
  if (const int64_t* number = scalar.IfInt()) return Parameter{"bigint", SYBINT8, Raw(*number)};
  if (const double* number = scalar.IfDouble()) return Parameter{"float", SYBFLT8, Raw(*number)};
  if (const std::string* bytes = scalar.IfBytes()) {
    return Parameter{"varbinary(max) = 0x", SYBIMAGE, *bytes};
  }
  if (const Time* time = scalar.IfTime()) {
    return Parameter{"datetimeoffset", SYBVARCHAR, FormatTime(*time, kTimeLayout)};
  }

  // The library sends a short SYBVARCHAR in Unicode too.
  std::string text = val::String(scalar);
  // The size counts bytes while nvarchar counts UTF-16 units. UTF-8 never has fewer bytes than
  // units, so 4000 bytes fit nvarchar(4000).
  if (text.size() > kLongestShortText) return Parameter{"nvarchar(max)", SYBNTEXT, std::move(text)};
  return Parameter{"nvarchar(4000) = N''", SYBVARCHAR, std::move(text)};
}

Result<Value> DecodeColumn(DBPROCESS* link, int column) {
  const BYTE* data = dbdata(link, column);
  if (data == nullptr) return Value();

  const DBINT size = dbdatlen(link, column);
  switch (const int type = dbcoltype(link, column)) {
    case SYBBIT:
      return Value(*data != 0);
    case SYBINT1:
      return Value(int64_t{*data});
    case SYBINT2:
      return Value(Load<int16_t>(data));
    case SYBINT4:
      return Value(Load<int32_t>(data));
    case SYBINT8:
      return Value(Load<int64_t>(data));
    case SYBREAL:
      return Value(Load<float>(data));
    case SYBFLT8:
      return Value(Load<double>(data));
    case SYBMONEY4:
      return Value(MoneyText(Load<int32_t>(data)));
    case SYBMONEY:
      return Value(MoneyText(MoneyUnits(Load<DBMONEY>(data))));
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case kXmlType:
      return Value(std::string(data, data + size));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      return Value(Blob{std::string(data, data + size)});
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
      return DecodeTime(link, type, data);
    default:
      return ConvertToText(link, type, data, size);
  }
}

}  // namespace velmor::sql_server
