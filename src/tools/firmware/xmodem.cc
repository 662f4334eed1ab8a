/*
 * Sends an image over a serial port block by block, waiting for the receiver's answer after each.
 * Transmit() keeps a fixed order: Synchronise() takes the check mode from the receiver's first
 * request, SendBlock() repeats a block until it is acknowledged, and SendEnd() closes the
 * transfer. A step that fails hands back a negative result, which ends the transfer at once.
 */
#include "tools/firmware/xmodem.h"

#include <numeric>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/crc.h"

namespace velmor::firmware {
namespace {

constexpr char kStartOfHeader = 0x01;
constexpr char kEndOfTransmission = 0x04;
constexpr char kAcknowledge = 0x06;
constexpr char kNotAcknowledge = 0x15;
constexpr char kCancel = 0x18;
constexpr char kFiller = 0x1A;

constexpr size_t kBlockSize = 128;
constexpr int kSyncWaits = 15;
constexpr int kTries = 5;
constexpr int kPollsPerUnit = 16;  // The log counts waiting time in these.

enum class CheckMode { kCrc, kChecksum };

// The check covers the 128 data bytes alone, not the header or the number. `bytes` must hold no
// more than a block, since resize() would cut off the rest.
std::string MakeBlock(uint8_t number, std::string_view bytes, CheckMode mode) {
  std::string data(bytes);
  if (data.size() < kBlockSize) data.push_back(kFiller);
  data.resize(kBlockSize, '\0');

  ByteWriter block(ByteOrder::kBig);
  block.Uint8(kStartOfHeader).Uint8(number).Uint8(static_cast<uint8_t>(~number)).Bytes(data);
  if (mode == CheckMode::kCrc) return block.Uint16(kCrc16Xmodem(data)).Take();
  // Only the low eight bits of the sum are kept, so the signedness of char does not matter. A
  // block of just the filler gives 0x1A.
  return block.Uint8(static_cast<uint8_t>(std::accumulate(data.begin(), data.end(), 0))).Take();
}

class Sender {
 public:
  Sender(SerialPort& port, Duration wait_unit, UpdateLog& log)
      : port_(port), wait_unit_(wait_unit), log_(log) {}

  int64_t Transmit(std::string_view image) {
    if (const Failure failure = Synchronise()) return *failure;

    // An image that fills its last block is followed by one more, which holds the filler.
    size_t sent = 0;
    // The number wraps from 255 to 0 while `sent` goes on counting. An image of 127 bytes takes
    // one block; one of 128 takes two and gives 256.
    for (uint8_t number = 1; sent <= image.size(); ++number, sent += kBlockSize) {
      const std::string block = MakeBlock(number, image.substr(sent, kBlockSize), mode_);
      if (const Failure failure = SendBlock(block)) return *failure;
    }
    return SendEnd().value_or(static_cast<int64_t>(sent));
  }

 private:
  using Failure = std::optional<int64_t>;

  Failure Synchronise() {
    for (int wait = 0; wait < kSyncWaits; ++wait) {
      // A stray byte uses up a wait just as silence does, so fifteen of them end in kNoSync
      // without any timeout.
      const std::optional<char> answer = Receive(2);
      if (answer == kXmodemCrcRequest || answer == kNotAcknowledge) {
        mode_ = answer == kXmodemCrcRequest ? CheckMode::kCrc : CheckMode::kChecksum;
        return std::nullopt;
      }
      if (IsCancellation(answer)) return AcceptCancellation();
    }
    return GiveUp(kNoSync);
  }

  Failure SendBlock(std::string_view block) {
    // Silence, a NAK and a stray byte all have the same effect: the block is sent again, five
    // times in all.
    for (int attempt = 0; attempt < kTries; ++attempt) {
      Send(block);
      const std::optional<char> answer = Receive(1);
      if (answer == kAcknowledge) return std::nullopt;
      if (IsCancellation(answer)) return AcceptCancellation();
    }
    return GiveUp(kTransmitError);
  }

  Failure SendEnd() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      Send({&kEndOfTransmission, 1});
      if (Receive(2) == kAcknowledge) return std::nullopt;
    }
    port_.DiscardOutput();
    return kEndNotAcknowledged;
  }

  // A single CAN may be line noise.
  bool IsCancellation(std::optional<char> answer) {
    // The second byte is read only after a CAN, and is used up even if it is another: CAN and "x"
    // cost the caller one attempt.
    return answer == kCancel && Receive(1) == kCancel;
  }

  // What is still queued goes before the last words are sent, which would else be dropped with it.
  Failure AcceptCancellation() {
    port_.DiscardOutput();
    Send({&kAcknowledge, 1});
    return kCanceledByRemote;
  }

  Failure GiveUp(int64_t result) {
    port_.DiscardOutput();
    Send(std::string(3, kCancel));
    return result;
  }

  // A failed write shows as a missing answer.
  void Send(std::string_view bytes) {
    const Status written = port_.Write(Context().WithTimeout(wait_unit_), bytes);
    if (!written) log_.Failure("write", written.error());
  }

  std::optional<char> Receive(int units) {
    char byte = 0;
    if (port_.Read(Context().WithTimeout(units * wait_unit_), {&byte, 1})) return byte;

    // A timeout and a read error look alike to the callers. Two units are logged as 32.
    log_.Line("inbyte failed {} times", units * kPollsPerUnit);
    return std::nullopt;
  }

  SerialPort& port_;
  const Duration wait_unit_;
  UpdateLog& log_;
  CheckMode mode_ = CheckMode::kCrc;
};

}  // namespace

int64_t XmodemTransmit(SerialPort& port, std::string_view image, Duration wait_unit,
                       UpdateLog& log) {
  return Sender(port, wait_unit, log).Transmit(image);
}

std::string_view XmodemResultText(int64_t result) {
  switch (result) {
    case kCanceledByRemote:
      return "canceled by remote";
    case kNoSync:
      return "no sync";
    case kTransmitError:
      return "xmit error";
    default:
      // Even an empty image takes one block, so a success is at least 128 and 0 is none.
      return result > 0 ? "success" : "unknown error";
  }
}

}  // namespace velmor::firmware
