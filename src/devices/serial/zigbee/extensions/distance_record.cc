/*
 * Builds requests for the laser distance sensor and interprets its records. Parsing checks the
 * length and the checksum, then splits the code into a command and a reply flag and keeps the
 * value as raw bytes. Distance() runs Check() first, so an error text from the sensor becomes a
 * named failure before any attempt to read it as a number.
 */
#include "devices/serial/zigbee/extensions/distance_record.h"

#include <cmath>

#include "base/bytes.h"
#include "base/name_table.h"
#include "base/numbers.h"
#include "base/text.h"
#include "devices/serial/zigbee/extensions/byte_sum.h"

namespace velmor::zigbee {
namespace {

constexpr uint8_t kAddress = 0x80;
constexpr uint16_t kReplyFlag = 0x0080;
// One byte of address, two of command and one of checksum, with an empty value.
constexpr size_t kShortestRecord = 4;

// The sensor reads this much too far.
constexpr double kReadingOffset = 0.0041964;
constexpr double kThousandths = 1000;

constexpr Named<std::string_view> kMeasureErrors[] = {
    {"10", "low power"},
    {"14", "calculation error"},
    {"15", "weak signal"},
    {"16", "unstable laser transition"},
    {"18", "ambient light too strong"},
    {"26", "out of display range"},
};

bool IsMeasurement(DistanceCommand command) {
  return command == DistanceCommand::kMeasureOnce ||
         command == DistanceCommand::kMeasureContinuously;
}

// The digits after the first "err" that is followed by hyphens and digits, as in "ERR--15".
std::string ErrorCodeIn(std::string_view text) {
  // "error err-10 V" splits into "", "or " and "-10 V", and the last gives "10". "ERR10" gives
  // nothing, for want of a hyphen.
  for (const std::string& piece : Split(AsciiLower(text), "err")) {
    std::string_view rest = TrimLeft(piece, "-");
    const std::string_view digits = ConsumeWhile(rest, IsDigit);
    if (piece.starts_with('-') && !digits.empty()) return std::string(digits);
  }
  return {};
}

Error MeasureError(std::string_view text) {
  const std::string code = ErrorCodeIn(text);
  if (const auto meaning = FindName(kMeasureErrors, std::string_view(code))) {
    return Error(std::string(*meaning));
  }
  // An unknown code, or none at all, keeps the sensor's whole text in the message.
  return Errorf("measure failed: {}", text);
}

std::string Request(DistanceCommand command, std::string_view value) {
  ByteWriter writer(ByteOrder::kBig);
  writer.Uint8(kAddress).Uint16(static_cast<uint16_t>(command)).Bytes(value);
  // The negated sum brings the total to zero: 0x80 + 0x06 + 0x02 is 0x88, so a measure request
  // ends in 0x78.
  return writer.Uint8(static_cast<uint8_t>(-ByteSum(writer.Data()))).Take();
}

}  // namespace

Status DistanceRecord::Check() const {
  // A request to switch off also carries a zero byte, which means failure only in a reply.
  if (!is_reply) return {};
  if (IsMeasurement(command) && StartsWithIgnoreCase(value, "err")) return MeasureError(value);
  if (command == DistanceCommand::kSwitchLaser && value.starts_with('\0')) {
    return Error("set on/off failed");
  }
  return {};
}

std::string DistanceRecord::ResultString() const {
  if (command == DistanceCommand::kReadParameter) return DumpBytes(value.substr(0, 1));
  return IsMeasurement(command) ? value : std::string();
}

Result<double> DistanceRecord::Distance() const {
  TRY(Check());
  const std::string text = ResultString();
  const double reading = TRY(ParseFloat(text));
  // Not a distance, and no reading can carry it.
  if (!std::isfinite(reading)) return Errorf("measure failed: {}", text);
  // "1.2345" becomes 1.2303036, then 1230.3036, which rounds to 1230 and gives 1.23.
  return std::round((reading - kReadingOffset) * kThousandths) / kThousandths;
}

std::string MeasureRequest() { return Request(DistanceCommand::kMeasureOnce, {}); }

std::string SwitchLaserRequest(bool on) {
  return Request(DistanceCommand::kSwitchLaser, std::string(1, on ? '\1' : '\0'));
}

Result<DistanceRecord> ParseDistanceRecord(std::string_view bytes) {
  if (bytes.size() < kShortestRecord) return Error("too short");
  if (ByteSum(bytes) != 0) return Error("invalid checksum");

  ByteReader reader(bytes, ByteOrder::kBig);
  // The address counts towards the checksum but is not compared with `kAddress`.
  reader.Skip(sizeof(kAddress));
  const uint16_t code = reader.Uint16();
  // 0x0682 yields the command 0x0602 with the reply flag set. Other codes are kept too, as enum
  // values without a name.
  return DistanceRecord{.command = static_cast<DistanceCommand>(code & ~kReplyFlag),
                        .value = std::string(reader.Bytes(bytes.size() - kShortestRecord)),
                        .is_reply = (code & kReplyFlag) != 0};
}

}  // namespace velmor::zigbee
