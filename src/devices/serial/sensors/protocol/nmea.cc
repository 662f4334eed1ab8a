/*
 * Turns lines from a GPS receiver into the latest record of each sentence type. Tracker::Update()
 * checks the checksum first, then the talker, then the number of fields, and the Read functions
 * index the fields without checks of their own, so they rely on that order. GSA sentences take a
 * detour: they gather in `gsa_group_` until a sentence of another type moves them to `latest_` as
 * one list. Text that cannot be read as a number becomes -1 and does not reject the sentence.
 */
#include "devices/serial/sensors/protocol/nmea.h"

#include <cmath>
#include <optional>
#include <utility>

#include "base/exact_decimal.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::nmea {
namespace {

constexpr int kUnreadable = -1;

// A dollar sign, two letters for the talker and three for the type.
constexpr size_t kIdentifierSize = 6;
// Behind the dollar sign and the talker.
constexpr size_t kTypeOffset = 3;

// The least number of fields, counting the identifier as field 0. RMC needs 13 because ReadRmc()
// reads up to index 12.
constexpr size_t kRmcFields = 13;
constexpr size_t kVtgFields = 10;
constexpr size_t kGgaFields = 15;
constexpr size_t kGsaFields = 18;

// Far more than any receiver has systems; it limits one that sends nothing but GSA.
constexpr size_t kLargestGsaGroup = 64;

using Sentence = std::vector<std::string>;

bool HasValidChecksum(std::string_view line) {
  if (line.size() < 2) return false;

  uint8_t checksum = 0;
  // The sum is the XOR of what stands between the dollar sign and the asterisk, without either of
  // them.
  for (const char byte : Cut(line.substr(1), "*").before) checksum ^= static_cast<uint8_t>(byte);
  // Digits that do not parse give an empty optional, which equals no checksum, so the line is
  // refused.
  return ToOptional(ParseInt<uint8_t>(line.substr(line.size() - 2), 16)) == checksum;
}

double Number(std::string_view field) {
  const double number = ParseFloat(field).value_or(kUnreadable);
  // A field may spell out "NaN", which parses as a number but is not a reading.
  return std::isfinite(number) ? number : kUnreadable;
}

int64_t Integer(std::string_view field) { return ParseInt(field).value_or(kUnreadable); }

// A receiver may send a place that no place on the earth has; that is no position either.
double Within(double degrees, double largest) {
  // The limit itself is still a place, so 90 degrees stay 90. The -1 of an unreadable value passes
  // through unchanged, being within both limits.
  return std::abs(degrees) <= largest ? degrees : kUnreadable;
}

// `first` is the index of the latitude; its direction, the longitude and the direction of that
// must follow it. RMC has them from field 3, GGA from field 2.
Position ReadPosition(const Sentence& fields, size_t first) {
  constexpr double kLargestLatitude = 90;
  constexpr double kLargestLongitude = 180;
  return {.latitude = fields[first],
          .latitude_direction = fields[first + 1],
          .latitude_degrees = Within(ToDegrees(fields[first], fields[first + 1]), kLargestLatitude),
          .longitude = fields[first + 2],
          .longitude_direction = fields[first + 3],
          .longitude_degrees =
              Within(ToDegrees(fields[first + 2], fields[first + 3]), kLargestLongitude)};
}

Rmc ReadRmc(const Sentence& fields) {
  return {.time_utc = fields[1],
          .status = fields[2],
          .position = ReadPosition(fields, 3),
          .speed_knots = Number(fields[7]),
          .course = Number(fields[8]),
          .date = fields[9],
          .magnetic_variation = Number(fields[10]),
          .magnetic_variation_direction = fields[11],
          .mode = fields[12]};
}

Vtg ReadVtg(const Sentence& fields) {
  return {.true_course = Number(fields[1]),
          .magnetic_course = Number(fields[3]),
          .speed_knots = Number(fields[5]),
          .speed_kilometres = Number(fields[7]),
          .mode = fields[9]};
}

Gga ReadGga(const Sentence& fields) {
  return {.utc = fields[1],
          .position = ReadPosition(fields, 2),
          .fix_quality = Integer(fields[6]),
          .satellites_in_use = Integer(fields[7]),
          .hdop = Number(fields[8]),
          .altitude = Number(fields[9]),
          .undulation = Number(fields[11]),
          .age = Integer(fields[13]),
          .station_id = Integer(fields[14])};
}

std::vector<int64_t> ReadSatellites(const Sentence& fields, size_t first, size_t last) {
  std::vector<int64_t> satellites;
  for (size_t index = first; index <= last; ++index) {
    const Result<int64_t> satellite = ParseInt(fields[index]);
    // The list ends at the first slot without a number: "04,05,,09" gives 4 and 5, and the 9 is
    // not reached.
    if (!satellite) break;
    satellites.push_back(*satellite);
  }
  return satellites;
}

Gsa ReadGsa(const Sentence& fields) {
  // The system is an optional nineteenth field. Without it the id is 0, which the record leaves
  // out when encoded.
  return {.mode = fields[1],
          .fix_type = Integer(fields[2]),
          .satellites = ReadSatellites(fields, 3, 14),
          .pdop = Number(fields[15]),
          .hdop = Number(fields[16]),
          .vdop = Number(fields[17]),
          .system_id = fields.size() == kGsaFields + 1 ? Integer(fields[18]) : 0};
}

}  // namespace

bool Tracker::Update(std::string_view sentence) {
  if (!HasValidChecksum(sentence)) return false;

  const Sentence fields = Split(Cut(sentence, "*").before, ",");
  const std::string_view identifier = fields[0];
  const bool known_talker = identifier.starts_with("$GP") || identifier.starts_with("$GN");
  if (!known_talker || identifier.size() < kIdentifierSize) return false;

  const std::string_view type = identifier.substr(kTypeOffset);
  // This comes before the field counts are looked at, so a sentence that is not stored, such as
  // GSV, also closes the group. With no group waiting, the list published last stays.
  if (type != "GSA" && !gsa_group_.empty()) latest_.gsa = std::exchange(gsa_group_, {});

  if (type == "RMC" && fields.size() >= kRmcFields) latest_.rmc = ReadRmc(fields);
  if (type == "VTG" && fields.size() >= kVtgFields) latest_.vtg = ReadVtg(fields);
  if (type == "GGA" && fields.size() >= kGgaFields) latest_.gga = ReadGga(fields);
  if (type == "GSA" && fields.size() >= kGsaFields) {
    // The oldest entry makes room for the new one.
    if (gsa_group_.size() == kLargestGsaGroup) gsa_group_.erase(gsa_group_.begin());
    gsa_group_.push_back(ReadGsa(fields));
  }
  // A GGA with too few fields also returns true, while `latest_` keeps the fix it had.
  return type.starts_with("GGA");
}

double ToDegrees(std::string_view value, std::string_view direction) {
  constexpr size_t kShortestValue = 7;
  constexpr size_t kWholeMinuteDigits = 2;
  constexpr int kMinutesPerDegree = 60;
  constexpr unsigned kPlaces = 5;

  const size_t point = value.find('.');
  // Two digits before the point are needed, or the subtraction below would wrap around.
  if (value.size() < kShortestValue || point == std::string_view::npos ||
      point < kWholeMinuteDigits) {
    return kUnreadable;
  }

  const size_t minutes_start = point - kWholeMinuteDigits;
  // Decimal arithmetic keeps binary rounding out of the fifth place. "4916.45" splits into 49 and
  // 16.45; 16.45 / 60 rounds to 0.27417, and the sum is 49.27417. Without digits for the degrees,
  // as in "16.4500", the parse fails.
  const std::optional<ExactDecimal> degrees = ExactDecimal::Parse(value.substr(0, minutes_start));
  const std::optional<ExactDecimal> minutes = ExactDecimal::Parse(value.substr(minutes_start));
  if (!degrees || !minutes) return kUnreadable;
  // Both parts are counts: a sign in either, or a minute part of 60 or more, makes no angle.
  const double whole_minutes = minutes->ToDouble();
  if (degrees->ToDouble() < 0 || whole_minutes < 0 || whole_minutes >= kMinutesPerDegree) {
    return kUnreadable;
  }

  // Any other direction, an empty one included, counts as positive.
  const int sign = direction == "S" || direction == "W" ? -1 : 1;
  const double angle =
      ((*degrees + minutes->DivideRounded(kMinutesPerDegree, kPlaces)) * sign).ToDouble();
  return std::isfinite(angle) ? angle : kUnreadable;
}

}  // namespace velmor::nmea
