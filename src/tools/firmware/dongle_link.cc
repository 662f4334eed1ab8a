#include "tools/firmware/dongle_link.h"

#include <optional>
#include <thread>

#include "base/bytes.h"
#include "base/text.h"
#include "tools/firmware/xmodem.h"

namespace velmor::firmware {
namespace {

// A frame: type (1) | sequence (1) | command (2, little-endian) | data length (1) | data | end (1)
constexpr uint16_t kCommandVersion = 0x0001;
constexpr uint16_t kCommandUpdateRequest = 0x00E0;
constexpr uint16_t kCommandUpdateStart = 0x00E1;
constexpr uint16_t kReplyFlag = 0x0800;
constexpr uint8_t kFrameEnd = 0xAA;

constexpr size_t kTypeAndSequenceSize = 2;
constexpr std::string_view kVersionReplyStart("\x00\x01", kTypeAndSequenceSize);
constexpr uint8_t kUpdateStartDataSize = 8;

constexpr int kAttempts = 6;
constexpr size_t kReplyBufferSize = 256;

// No request carries data other than zeros.
std::string RequestFrame(uint16_t command, uint8_t data_size = 0) {
  ByteWriter frame(ByteOrder::kLittle);
  frame.Zeros(kTypeAndSequenceSize).Uint16(command).Uint8(data_size).Zeros(data_size);
  return frame.Uint8(kFrameEnd).Take();
}

// The data of the frame that `bytes` begin with, if it answers `command` with `data_size` bytes.
std::optional<std::string_view> ReplyData(std::string_view bytes, uint16_t command,
                                          uint8_t data_size) {
  ByteReader frame(bytes, ByteOrder::kLittle);
  frame.Skip(kTypeAndSequenceSize);
  if (frame.Uint16() != (command | kReplyFlag) || frame.Uint8() != data_size) return std::nullopt;

  const std::string_view data = frame.Bytes(data_size);
  if (frame.Uint8() != kFrameEnd) return std::nullopt;
  return data;
}

std::string VersionText(std::string_view data) {
  const uint8_t low = ByteAt(data, 0);
  const uint8_t high = ByteAt(data, 1);
  return fmt::format("{}.{}.{}.{}", high >> 4, high & 0x0F, low >> 4, low & 0x0F);
}

}  // namespace

Result<DongleLink> DongleLink::Open(const std::string& path, const Waits& waits, UpdateLog& log) {
  Result<SerialPort> port = SerialPort::Open(path, {.baud_rate = 115200});
  if (!port) {
    log.Failure("open", port.error());
    return port.error();
  }

  port->DiscardInput();
  return DongleLink(std::move(*port), waits, log);
}

Result<std::string> DongleLink::GetCurrentVersion() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string reply = TRY(Exchange(RequestFrame(kCommandVersion), waits_.reply));
    log_.Line("Received: {} ", AsciiLower(DumpBytes(reply)));

    const std::optional<std::string_view> data = ReplyData(reply, kCommandVersion, 2);
    if (data && reply.starts_with(kVersionReplyStart)) return VersionText(*data);
  }

  log_.Line("{}", kErrNoValidResponse.text);
  return kErrNoValidResponse;
}

Status DongleLink::PrepareUpdate() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string reply = TRY(Exchange(RequestFrame(kCommandUpdateRequest), waits_.reply));
    if (!ReplyData(reply, kCommandUpdateRequest, 1)) continue;

    const std::string start = RequestFrame(kCommandUpdateStart, kUpdateStartDataSize);
    if (TRY(Exchange(start, waits_.boot_loader)).ends_with(kXmodemCrcRequest)) return {};
  }
  return kErrNoValidResponse;
}

int64_t DongleLink::Transmit(std::string_view image) {
  return XmodemTransmit(port_, image, waits_.transfer_unit, log_);
}

void DongleLink::AwaitRestart() {
  std::this_thread::sleep_for(waits_.restart);
  port_.DiscardInput();
}

Result<std::string> DongleLink::Exchange(std::string_view frame, Duration wait) {
  port_.DiscardOutput();
  const Status written = port_.Write(Context().WithTimeout(wait), frame);
  if (!written) log_.Failure("write", written.error());

  std::this_thread::sleep_for(wait);
  std::string reply(kReplyBufferSize, '\0');
  reply.resize(TRY(port_.ReadAvailable(reply)));
  if (reply.empty()) return Error("the dongle is silent");
  return reply;
}

}  // namespace velmor::firmware
