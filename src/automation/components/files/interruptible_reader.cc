#include "automation/components/files/interruptible_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace velmor::action {

Result<File> OpenWithoutWaiting(std::string_view path) {
  return File::OpenWith(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

Result<size_t> InterruptibleReader::Read(std::span<char> buffer) {
  while (true) {
    TRY(context_.WaitForDescriptor(descriptor_, POLLIN));
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    if (count >= 0) return count;
    if (const int number = errno; number != EAGAIN && number != EINTR) {
      return SystemError("read " + path_, number);
    }
  }
}

}  // namespace velmor::action
