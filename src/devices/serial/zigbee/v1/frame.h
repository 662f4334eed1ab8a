// The frame of the first-generation dongle, the same in both directions:
//
//   type << 5 | sequence | command code (2, little-endian) | length | payload | 0xAA
//
// It has no checksum, and replies are told apart by their command code alone.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/serial/zigbee/v1/command.h"
#include "devices/serial/zigbee/v1/payload.h"

namespace velmor::zigbee_v1 {

inline constexpr ErrorKind kErrFrameTooShort{"frame too short"};
inline constexpr ErrorKind kErrInvalidFrameType{"invalid frame type"};
inline constexpr ErrorKind kErrInvalidFrameHeader{"invalid frame header"};
inline constexpr ErrorKind kErrInvalidCommand{"invalid command"};
inline constexpr ErrorKind kErrIncompletePayload{"payload received shorter than expected"};
inline constexpr ErrorKind kErrInvalidChecksum{"invalid checksum"};  // A wrong end byte.
inline constexpr ErrorKind kErrNotResponse{"not a response"};

inline constexpr uint8_t kEndByte = 0xAA;

// A frame from the dongle, asked for or not.
struct Reply {
  CommandCode code;  // That of the request: the reply flag is cleared.
  Payload payload;
  size_t frame_size = 0;
};

// The frame of a request, whose payload must be at most 255 bytes long.
std::string Marshal(const Command& command);

// Checks the frame at the start of `bytes`, and gives its size.
Result<size_t> ValidateBytes(std::string_view bytes);

// Checks and decodes the frame at the start of `bytes`.
Result<Reply> ParseReply(std::string_view bytes, DeviceInfoLayout layout);

}  // namespace velmor::zigbee_v1
