#include "net/http/idle_body.h"

#include "base/error.h"

namespace velmor::http {

IdleBodyReader::IdleBodyReader(Request& request, Duration idle)
    : request_(request), idle_(idle), watcher_([this] { Watch(); }) {}

IdleBodyReader::~IdleBodyReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

Result<size_t> IdleBodyReader::Read(std::span<char> buffer) {
  {
    const std::lock_guard lock(mutex_);
    if (expired_) return kErrDeadlineExceeded;
    waiting_since_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
  Result<size_t> read = request_.Body().Read(buffer);
  const std::lock_guard lock(mutex_);
  waiting_since_.reset();
  if (expired_) return kErrDeadlineExceeded;
  return read;
}

void IdleBodyReader::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !expired_) {
    if (!waiting_since_) {
      changed_.wait(lock);
      continue;
    }
    const auto since = *waiting_since_;
    if (changed_.wait_until(lock, since + idle_,
                            [&] { return stopping_ || waiting_since_ != since; })) {
      continue;
    }
    expired_ = true;
    lock.unlock();
    request_.AbandonBody();
    return;
  }
}

}  // namespace velmor::http
