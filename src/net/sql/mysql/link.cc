#include "net/sql/mysql/link.h"

#include <fcntl.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include "net/sql/mysql/driver.h"

namespace velmor::mysql {
namespace {

// The library runs resumable calls on a stack of its own, name look-ups and handshakes included.
constexpr size_t kStackSize = size_t{256} * 1024;

Error ServerError(unsigned number, const char* state, const char* message) {
  const Error error = Errorf("Error {} ({}): {}", number, state, message);
  if (number == ER_DUP_ENTRY) return error.WithKind(kErrDuplicate);
  if (number == ER_LOCK_WAIT_TIMEOUT || number == ER_LOCK_DEADLOCK) {
    return error.WithKind(kErrLockWait);
  }
  return error;
}

}  // namespace

Link::Link() {
  // Left to mysql_init(), this would race between threads.
  [[maybe_unused]] static const int kInitialised = mysql_library_init(0, nullptr, nullptr);
  handle_.reset(mysql_init(nullptr));
  mysql_options(Get(), MYSQL_OPT_NONBLOCK, &kStackSize);
}

int Link::Wait(const Context& context, int wanted) {
  const bool writing = (wanted & MYSQL_WAIT_WRITE) != 0;
  const bool limited = (wanted & MYSQL_WAIT_TIMEOUT) != 0;

  // Over TLS the library neither asks for its time-outs nor heeds being told of one.
  unsigned seconds = 0;
  mysql_get_option(Get(), writing ? MYSQL_OPT_WRITE_TIMEOUT : MYSQL_OPT_READ_TIMEOUT, &seconds);
  if (limited) seconds = mysql_get_timeout_value(Get());
  const Deadline limit = seconds > 0 ? DeadlineAfter(seconds * 1s) : kNoDeadline;
  if (context.WaitForDescriptor(mysql_get_socket(Get()), writing ? POLLOUT : POLLIN, limit)) {
    return writing ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
  }

  if (context.Done() || !limited) Abandon();
  return MYSQL_WAIT_TIMEOUT;
}

void Link::Unblock() const {
  const int socket = mysql_get_socket(Get());
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

void Link::Abandon() {
  abandoned_ = true;
  shutdown(mysql_get_socket(Get()), SHUT_RDWR);
}

Error Link::LastError() const {
  return ServerError(mysql_errno(Get()), mysql_sqlstate(Get()), mysql_error(Get()));
}

Error StatementError(MYSQL_STMT* statement) {
  return ServerError(mysql_stmt_errno(statement), mysql_stmt_sqlstate(statement),
                     mysql_stmt_error(statement));
}

}  // namespace velmor::mysql
