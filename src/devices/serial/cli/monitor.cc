/*
 * Sends one frame and shows the traffic in both directions. Received bytes go from the port to
 * Monitor, which dumps them as they came and feeds them to a FrameBuffer; that one calls ShowFrame
 * to find and show the replies in them.
 */
#include "devices/serial/cli/monitor.h"

#include <cstdio>

#include "base/bytes.h"
#include "base/handle.h"
#include "base/time_layout.h"
#include "devices/serial/port/frame_buffer.h"
#include "devices/serial/zigbee/v2/response.h"

namespace velmor::serial_cli {
namespace {

constexpr size_t kMaxBufferedBytes = 1000;

void Show(std::string_view what) {
  const std::string now = FormatTime(Time::Now().Local(), "2006/01/02 15:04:05");
  std::fputs(fmt::format("{} Serial - {}\n", now, what).c_str(), stderr);
}

// Bytes that are too short but may still begin a frame are reported as partial, other unreadable
// ones as no frame. With Handle::kNo the frame is measured but not shown.
serial::FrameCut ShowFrame(std::string_view bytes, serial::FrameBuffer::Handle handle) {
  const Result<zigbee_v2::Response> response = zigbee_v2::ParseResponse(bytes);
  if (!response) {
    const bool partial = response.Is(zigbee_v2::kErrDataTooShort) &&
                         zigbee_v2::MayBeginFrame(bytes, kMaxBufferedBytes);
    return partial ? serial::FrameCut::Partial() : serial::FrameCut::NoFrame();
  }

  if (handle == serial::FrameBuffer::Handle::kNo) return serial::FrameCut::Frame(response->length);
  Show(fmt::format("Parsed: cmd: {}, status: {}", CommandCode(response->command),
                   StatusText(response->status)));
  return serial::FrameCut::Frame(response->length);
}

class Monitor : public serial::SerialDataHandler {
 public:
  void OnSerialDataReceived(std::string_view bytes) override {
    Show(fmt::format("Received: [{}]", DumpBytes(bytes)));
    received_.Feed(bytes);
  }

 private:
  serial::FrameBuffer received_{ShowFrame, kMaxBufferedBytes};
};

}  // namespace

Status SendAndMonitor(const Context& context, serial::Core& port, std::string_view frame,
                      Duration wait) {
  Monitor monitor;
  // Attached before the write, so that a quick reply is not missed.
  port.SetDataHandler(&monitor);
  // Declared after `monitor`, so it runs first on every return, and the port never keeps a pointer
  // to a destroyed handler.
  const ScopeExit detach([&] { port.SetDataHandler(nullptr); });

  Show(fmt::format("Write: [{}]", DumpBytes(frame)));
  TRY(port.Write(context, frame), "write serial port");
  return context.Sleep(wait);
}

}  // namespace velmor::serial_cli
