#include "devices/serial/sensors/protocol/tr7a.h"

#include "base/bytes.h"
#include "devices/common/decoders/tr7a.h"
#include "devices/serial/sensors/protocol/checksum.h"

namespace velmor::tr7a {
namespace {

using sensors::kXmodemChecksum;

constexpr uint8_t kStartOfHeading = 0x01;
constexpr uint8_t kAcknowledge = 0x06;

constexpr size_t kReadingsOffset = 5;
constexpr size_t kSerialNumberOffset = 9;

void TakeReadings(std::string_view reply, Record& record) {
  ByteReader reader(reply.substr(kReadingsOffset), ByteOrder::kLittle);
  for (double* value : {&record.channel1, &record.channel2, &record.channel1_max,
                        &record.channel1_min, &record.channel2_max, &record.channel2_min}) {
    *value = devices::Tr7aChannel(reader.Uint16());
  }
}

void TakeDeviceInfo(std::string_view reply, Record& record) {
  const uint32_t number =
      ByteReader(reply.substr(kSerialNumberOffset), ByteOrder::kLittle).Uint32();
  record.serial_number = devices::Tr7aSerialNumber(number);
  if (const std::string_view model = devices::Tr7aModel(number); !model.empty()) {
    record.model = model;
  }
}

}  // namespace

std::string Request(Command command) {
  ByteWriter writer(ByteOrder::kLittle);
  writer.Uint8(kStartOfHeading).Uint8(static_cast<uint8_t>(command)).Zeros(3);
  return kXmodemChecksum.Append(writer.Data());
}

std::optional<std::string_view> FindReply(std::string_view received) {
  for (size_t start = 0; start + kShortestReply <= received.size(); ++start) {
    if (kXmodemChecksum.Ends(received.substr(start))) return received.substr(start);
  }
  return std::nullopt;
}

std::optional<Command> Record::Update(std::string_view reply) {
  if (reply.size() < kShortestReply || !kXmodemChecksum.Ends(reply)) return std::nullopt;
  if (ByteAt(reply, 2) != kAcknowledge) return std::nullopt;

  const Command command{ByteAt(reply, 1)};
  switch (command) {
    case Command::kGetTemperature:
      TakeReadings(reply, *this);
      return command;
    case Command::kGetDeviceInfo:
      TakeDeviceInfo(reply, *this);
      return command;
  }
  return std::nullopt;
}

}  // namespace velmor::tr7a
