// The frames that the stream multiplexer cuts a connection into: a version byte, a command byte,
// the data's length in two bytes and the stream's identifier in four, little-endian, then the data.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace velmor::mux {

enum class FrameCommand : uint8_t { kOpen = 0, kEnd = 1, kData = 2, kKeepAlive = 3 };

struct Frame {
  FrameCommand command = FrameCommand::kKeepAlive;
  uint32_t stream = 0;
  std::string data;
};

inline constexpr size_t kMaxFrameData = 32768;

// Appends a frame to `wire`. `data` is at most kMaxFrameData bytes.
void AppendFrame(std::string& wire, FrameCommand command, uint32_t stream,
                 std::string_view data = {});

// Fails with kErrEndOfStream when the connection ends between frames.
Result<Frame> ReadFrame(Reader& wire);

}  // namespace velmor::mux
