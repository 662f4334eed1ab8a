#include "base/serial_port.h"

// The kernel's own termios2, since the C library's knows only the standard baud rates.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>

namespace velmor {
namespace {

constexpr int kMinDataBits = 5;
constexpr std::array<tcflag_t, 4> kDataBitsFlags = {CS5, CS6, CS7, CS8};

tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 0;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kEven:
      return PARENB;
    case Parity::kMark:
      return PARENB | CMSPAR | PARODD;
    case Parity::kSpace:
      return PARENB | CMSPAR;
  }
  return 0;
}

Result<tcflag_t> ControlFlags(const LineSettings& settings) {
  const auto size_index = static_cast<size_t>(settings.data_bits) - kMinDataBits;
  if (size_index >= kDataBitsFlags.size()) {
    return Errorf("invalid data bits {}", settings.data_bits);
  }
  if (settings.baud_rate <= 0) return Errorf("invalid baud rate {}", settings.baud_rate);
  if (settings.stop_bits == StopBits::kOneAndAHalf) return Error("1.5 stop bits are not supported");

  return CREAD | CLOCAL | BOTHER | kDataBitsFlags[size_index] | ParityFlags(settings.parity) |
         (settings.stop_bits == StopBits::kTwo ? CSTOPB : 0);
}

Status Configure(int descriptor, const LineSettings& settings) {
  const tcflag_t control_flags = TRY(ControlFlags(settings));

  termios2 line{};
  if (::ioctl(descriptor, TCGETS2, &line) != 0) return SystemError("get line settings", errno);

  line.c_iflag = settings.parity == Parity::kNone ? 0 : INPCK;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag = (line.c_cflag & HUPCL) | control_flags;
  line.c_ispeed = line.c_ospeed = static_cast<speed_t>(settings.baud_rate);
  // With these, a read of no bytes can only mean a hang-up.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (::ioctl(descriptor, TCSETS2, &line) != 0) return SystemError("set line settings", errno);
  return {};
}

bool ShouldRetry(int error_number) { return error_number == EAGAIN || error_number == EINTR; }

// Depending on the driver and the moment, a device that is gone shows as any of these.
Error TransferError(int error_number) {
  const Error error = SystemError("", error_number);
  const bool gone = error_number == EIO || error_number == ENXIO || error_number == ENODEV;
  return gone ? error.WithKind(kErrHungUp) : error;
}

}  // namespace

Result<SerialPort> SerialPort::Open(const std::string& path, const LineSettings& settings) {
  Descriptor descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!descriptor) return SystemError("", errno);
  // The terminal's claim below does not hold against root, so a lock keeps a second user out
  // before it can change the line; it ends with the descriptor, however the process ends.
  if (::flock(descriptor.Get(), LOCK_EX | LOCK_NB) != 0) {
    return SystemError("", errno == EWOULDBLOCK ? EBUSY : errno);
  }

  TRY(Configure(descriptor.Get(), settings));
  if (::ioctl(descriptor.Get(), TIOCEXCL) != 0) return SystemError("claim port", errno);
  return SerialPort(std::move(descriptor));
}

SerialPort::~SerialPort() {
  // The claim would outlast this descriptor if another process has the device open.
  if (descriptor_) ::ioctl(descriptor_.Get(), TIOCNXCL);
}

Result<size_t> SerialPort::Read(const Context& context, std::span<char> buffer) {
  while (true) {
    TRY(context.WaitForDescriptor(descriptor_.Get(), POLLIN));
    const size_t count = TRY(ReadAvailable(buffer));
    if (count > 0) return count;
  }
}

Result<size_t> SerialPort::ReadAvailable(std::span<char> buffer) {
  const ssize_t count = ::read(descriptor_.Get(), buffer.data(), buffer.size());
  if (count > 0) return static_cast<size_t>(count);
  if (count == 0) return kErrHungUp;
  if (ShouldRetry(errno)) return 0;
  return TransferError(errno);
}

Status SerialPort::Write(const Context& context, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(descriptor_.Get(), data.data(), data.size());
    if (count >= 0) {
      data.remove_prefix(static_cast<size_t>(count));
    } else if (ShouldRetry(errno)) {
      TRY(context.WaitForDescriptor(descriptor_.Get(), POLLOUT));
    } else {
      return TransferError(errno);
    }
  }
  return {};
}

void SerialPort::DiscardInput() { ::ioctl(descriptor_.Get(), TCFLSH, TCIFLUSH); }

void SerialPort::DiscardOutput() { ::ioctl(descriptor_.Get(), TCFLSH, TCOFLUSH); }

}  // namespace velmor
