// The frames that a second-generation dongle sends, as replies or on its own.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/serial/zigbee/v2/bodies.h"
#include "devices/serial/zigbee/v2/frame.h"

namespace velmor::zigbee_v2 {

inline constexpr ErrorKind kErrDataTooShort{"data too short"};
inline constexpr ErrorKind kErrInvalidChecksum{"invalid checksum"};

struct Response {
  Command command;
  FrameStatus status;
  Body body;      // Empty when the status is a failure.
  size_t length;  // Of the whole frame.
};

// Decodes the frame at the start of `bytes`, whatever its start byte. Fails with kErrDataTooShort
// when no whole frame is there, and with kErrInvalidChecksum when the frame is damaged or its data
// is longer or shorter than the body of its command, also when a successful reply has no data at
// all where its command has a body. A notice of a device joined or left without data has no body.
Result<Response> ParseResponse(std::string_view bytes);

// The frame at the start of `bytes` when it is whole and its checksum is right, whatever its data,
// with an empty body: what ParseResponse() refused for its data alone. None otherwise.
std::optional<Response> ParseIntactFrame(std::string_view bytes);

// Whether `bytes`, in which ParseResponse() found no whole frame, may yet become a frame of at most
// `longest` bytes.
bool MayBeginFrame(std::string_view bytes, size_t longest);

// The response with its field names, for the log.
std::string Describe(const Response& response);

}  // namespace velmor::zigbee_v2
