// The commands of a T&D TR7A data logger on USB, and what its replies tell.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/record.h"

namespace velmor::tr7a {

// Replies are not cut by their length field, but by their checksum: the bytes that have come end
// a reply when the last of them check all the others from some start on.
inline constexpr size_t kShortestReply = 22;
// Far beyond the longest reply to a command that is sent.
inline constexpr size_t kLongestReply = 256;

enum class Command : uint8_t { kGetTemperature = 0x33, kGetDeviceInfo = 0x35 };

std::string Request(Command command);

// The reply that `received` end with, if they do: the longest whole one.
std::optional<std::string_view> FindReply(std::string_view received);

struct Record {
  std::string model;  // These two are empty until the logger has told them.
  std::string serial_number;
  double channel1 = 0;
  double channel2 = 0;
  double channel1_max = 0;
  double channel1_min = 0;
  double channel2_max = 0;
  double channel2_min = 0;

  // Takes over what `reply` tells, and gives the command that it answers. A reply that is damaged,
  // refuses its command or answers another one changes nothing.
  std::optional<Command> Update(std::string_view reply);

  static constexpr auto kFields =
      Fields(Field("Model", &Record::model), Field("SerialNumber", &Record::serial_number),
             Field("Ch1", &Record::channel1), Field("Ch2", &Record::channel2),
             Field("Ch1_max", &Record::channel1_max), Field("Ch1_min", &Record::channel1_min),
             Field("Ch2_max", &Record::channel2_max), Field("Ch2_min", &Record::channel2_min));
};

}  // namespace velmor::tr7a
