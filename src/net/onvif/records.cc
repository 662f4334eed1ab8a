#include "net/onvif/records.h"

#include <limits>

#include "base/numbers.h"
#include "base/text.h"
#include "net/onvif/reply_values.h"
#include "value/json.h"

namespace velmor::onvif {

bool ReplyBool(const Value& value) {
  const std::string* text = value.IfText();
  return text != nullptr && AsciiLower(*text) == "true";
}

int64_t ReplyInt(const Value& value) {
  const std::string* text = value.IfText();
  if (text == nullptr) return 0;
  const Result<int64_t> number = ParseInt(*text);
  if (number) return *number;
  if (!number.Is(kErrOutOfRange)) return 0;
  return text->starts_with('-') ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
}

std::string ReplyText(const Value& value) {
  const std::string* text = value.IfText();
  return text != nullptr ? *text : std::string();
}

Time DateTime::ToTime() const {
  return Time::FromCivil({.year = date.year,
                          .month = static_cast<int>(date.month),
                          .day = static_cast<int>(date.day),
                          .hour = static_cast<int>(time.hour),
                          .minute = static_cast<int>(time.minute),
                          .second = static_cast<int>(time.second)},
                         Zone::Utc());
}

std::string MediaBounds::String() const { return fmt::format("{}x{}", width, height); }

std::string MediaServiceCapabilities::String() const {
  return json::Encode(*this, {.indent = "  "}).value_or("");
}

Date ToDate(const Value& element) {
  if (!element.IsObject()) return {};
  return {ReplyInt(element["Year"]), ReplyInt(element["Month"]), ReplyInt(element["Day"])};
}

TimeOfDay ToTime(const Value& element) {
  if (!element.IsObject()) return {};
  return {ReplyInt(element["Hour"]), ReplyInt(element["Minute"]), ReplyInt(element["Second"])};
}

DateTime ToDateTime(const Value& element) {
  if (!element.IsObject()) return {};
  return {ToDate(element["Date"]), ToTime(element["Time"])};
}

SystemDateTime ToSystemDateTime(const Value& element) {
  if (!element.IsObject()) return {};
  SystemDateTime result;
  result.date_time_type = ReplyText(element["DateTimeType"]);
  result.daylight_savings = ReplyBool(element["DaylightSavings"]);
  if (element["TimeZone"].IsObject()) result.time_zone.tz = ReplyText(element["TimeZone"]["TZ"]);
  result.utc_date_time = ToDateTime(element["UTCDateTime"]);
  result.local_date_time = ToDateTime(element["LocalDateTime"]);
  return result;
}

}  // namespace velmor::onvif
