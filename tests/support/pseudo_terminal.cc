#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/context.h"
#include "support/expect.h"

namespace velmor {
namespace {

constexpr Duration kReceiveLimit = 30s;

Status Checked(std::string_view operation, bool succeeded) {
  if (!succeeded) return SystemError(operation, errno);
  return {};
}

}  // namespace

PseudoTerminal::PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  std::array<char, PATH_MAX> path{};
  MUST(Checked("open pseudo-terminal",
               master_ && ::unlockpt(master_.Get()) == 0 &&
                   ::ptsname_r(master_.Get(), path.data(), path.size()) == 0));
  path_ = path.data();
}

void PseudoTerminal::Send(std::string_view bytes) {
  MUST(Checked("write", ::write(master_.Get(), bytes.data(), bytes.size()) == std::ssize(bytes)));
}

std::string PseudoTerminal::Receive(size_t count) {
  const Context limited = Context().WithTimeout(kReceiveLimit);
  std::string bytes(count, '\0');
  for (size_t filled = 0; filled < count;) {
    MUST(limited.WaitForDescriptor(master_.Get(), POLLIN));
    const ssize_t received = ::read(master_.Get(), bytes.data() + filled, count - filled);
    MUST(Checked("read", received > 0));
    filled += static_cast<size_t>(received);
  }
  return bytes;
}

}  // namespace velmor
