/*
 * Bounds the time a body read may take, with a watcher thread beside the reading one. Read() notes
 * under the mutex when it began to wait, and Watch() sleeps until that read's deadline; whichever
 * finds the time over sets expired_ and abandons the body. Once set, expired_ stays, so later
 * reads fail at once.
 */
#include "net/http/idle_body.h"

#include <algorithm>

#include "base/error.h"

namespace velmor::http {

namespace {

std::optional<std::chrono::steady_clock::time_point> EndOfWhole(Duration whole) {
  // Adding Duration::max() to the current time would overflow.
  if (whole == IdleBodyReader::kNoWholeLimit) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(whole);
}

}  // namespace

// The watcher starts here and uses the other members, so watcher_ has to stay the last one
// declared.
IdleBodyReader::IdleBodyReader(Request& request, Duration idle, Duration whole)
    : request_(request),
      idle_(idle),
      whole_ends_(EndOfWhole(whole)),
      watcher_([this] { Watch(); }) {}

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
    std::unique_lock lock(mutex_);
    if (expired_) return kErrDeadlineExceeded;
    const Clock::time_point now = Clock::now();
    // Bytes that have already come are no excuse for a body that has run out of time.
    if (whole_ends_ && now >= *whole_ends_) {
      expired_ = true;
      lock.unlock();
      changed_.notify_all();
      request_.AbandonBody();
      return kErrDeadlineExceeded;
    }
    waiting_since_ = now;
  }
  changed_.notify_all();
  // The mutex is not held here, because the watcher needs it to end a read that is stuck.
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
    // False only when the deadline passes with the same read still waiting. The end of a read
    // notifies nobody, so the predicate has to tell a finished read from a stuck one.
    if (changed_.wait_until(lock, DeadlineOf(since),
                            [&] { return stopping_ || waiting_since_ != since; })) {
      continue;
    }
    expired_ = true;
    lock.unlock();
    request_.AbandonBody();
    return;
  }
}

IdleBodyReader::Clock::time_point IdleBodyReader::DeadlineOf(Clock::time_point since) const {
  const Clock::time_point idle_ends = since + std::chrono::duration_cast<Clock::duration>(idle_);
  return whole_ends_ ? std::min(idle_ends, *whole_ends_) : idle_ends;
}

}  // namespace velmor::http
