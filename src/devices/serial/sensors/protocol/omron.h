// The frames of the Omron 2JCIE-BU01 on USB: "RB", a length, the payload and a checksum.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::omron {

inline constexpr uint16_t kLatestCalculationData = 0x5013;
inline constexpr uint16_t kLatestDataLong = 0x5021;

// The header and the length, which counts all that follows it.
inline constexpr size_t kPreambleSize = 4;
inline constexpr size_t kMaxFrameSize = kPreambleSize + UINT16_MAX;

// Replies may carry other values.
enum class Command : uint8_t { kRead = 1, kWrite = 2 };

struct Payload {
  Command command = Command::kRead;
  uint16_t address = 0;
  std::string data = {};
};

struct Frame {
  std::optional<Payload> payload;
  size_t size = 0;  // On the line.
};

std::string FrameBytes(const Payload& payload);

// Decodes the frame at the very start of `bytes`.
Result<Frame> ParseFrame(std::string_view bytes);

// Whether `bytes`, in which ParseFrame() found no frame, are the start of one still to come.
bool MayBeginFrame(std::string_view bytes);

}  // namespace velmor::omron
