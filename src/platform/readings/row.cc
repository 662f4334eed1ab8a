#include "platform/readings/row.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::readings {

std::string FormatStoredTime(const Time& time) { return FormatRfc3339FixedNano(time.Utc()); }

std::string FormatStoredBound(const Time& time) {
  static const Time kLatest = Time::FromCivil({.year = 10000}, Zone::Utc()) - Duration(1);
  return FormatStoredTime(std::min(time, kLatest));
}

Result<Time> ParseStoredTime(std::string_view text) {
  constexpr size_t kFractionDigits = 9;
  const Time time = TRY(ParseRfc3339(text));
  std::string_view fraction = Cut(text, ".").after;
  if (ConsumeWhile(fraction, IsDigit).size() != kFractionDigits) {
    return Errorf("parsing time {}: expected nine fraction digits", Quote(text));
  }
  return time.Utc();
}

bool IsStorableTime(const Time& time) {
  constexpr int64_t kFirstYear = 0;
  constexpr int64_t kLastYear = 9999;
  const int64_t year = time.Utc().Civil().year;
  return year >= kFirstYear && year <= kLastYear;
}

Result<Reading> ToReading(const Row& row) {
  Reading reading{.origin = {row.area_id, row.layer_id, row.kind_id, row.virtual_device_id,
                             row.physical_device_id},
                  .data_id = row.data_id};
  reading.timestamp = TRY(ParseStoredTime(row.timestamp));
  reading.data_type = TRY(ExactDataType(row.data_type));
  reading.data = TRY(DataFromString(row.data, reading.data_type));
  return reading;
}

}  // namespace velmor::readings
