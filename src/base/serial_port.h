// A serial port in raw mode: every byte passes unchanged, without flow control.

#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/handle.h"
#include "base/result.h"

namespace velmor {

// The device behind an open port is gone. The port never works again, even if the device returns.
inline constexpr ErrorKind kErrHungUp{"device hung up"};

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits { kOne, kOneAndAHalf, kTwo };

struct LineSettings {
  int baud_rate = 115200;  // Any rate that the hardware can do, standard or not.
  int data_bits = 8;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
};

// One thread may read while another writes. The modem lines are left alone, so a pseudo-terminal
// serves as well as real hardware.
class SerialPort {
 public:
  // Opens the device for exclusive use: a port that another descriptor holds, in this process or
  // another, fails as busy. The kernel has no setting for one and a half stop bits, so these are
  // refused.
  static Result<SerialPort> Open(const std::string& path, const LineSettings& settings);

  SerialPort(SerialPort&&) = default;
  SerialPort& operator=(SerialPort&&) = delete;
  ~SerialPort();

  // Waits for at least one byte, and gives the number read into `buffer`. Fails with the context's
  // error, or with kErrHungUp.
  Result<size_t> Read(const Context& context, std::span<char> buffer);

  // As Read(), but gives 0 at once when nothing has arrived.
  Result<size_t> ReadAvailable(std::span<char> buffer);

  // Writes all of `data`, waiting while the kernel's queue is full.
  Status Write(const Context& context, std::string_view data);

  // Drop what was received but not read, and what was written but not yet transmitted.
  void DiscardInput();
  void DiscardOutput();

 private:
  explicit SerialPort(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Descriptor descriptor_;
};

}  // namespace velmor
