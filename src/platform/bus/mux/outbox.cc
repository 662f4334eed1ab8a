/*
 * Queues frames under one lock and lets one writer at a time carry them to the connection. The
 * turn goes from nobody to a sender that tries a write at once, then to Run() if bytes are left
 * over, and back to nobody when the queue is empty. The lock is let go during a write, so others
 * can queue meanwhile.
 */
#include "platform/bus/mux/outbox.h"

#include <optional>

#include "platform/bus/mux/frame.h"

namespace velmor::mux {

Status Outbox::Send(const Context& context, std::string_view frames) {
  // The bound on the wait is a child of `context`, which is made and dropped under the lock of
  // `context`. A cancellation holds that lock while it wakes the waiters, which takes this one, so
  // the child is made before this lock is taken and dropped after it is let go.
  std::optional<CancelableContext> bounded;
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !health_ || HasRoomLocked(); };
  if (!ready() && longest_wait_ != Duration::max()) {
    lock.unlock();
    bounded = context.WithTimeout(longest_wait_);
    lock.lock();
    const Status waited = bounded->Wait(lock, progressed_, ready);
    // A wait cut short by the caller's own context says nothing about the peer, so it leaves the
    // outbox healthy.
    if (!waited && !context.Done()) Fail(kErrPeerStalled);
  }
  TRY(context.Wait(lock, progressed_, ready));
  return Submit(lock, frames);
}

bool Outbox::HasRoom() {
  const std::lock_guard lock(mutex_);
  return !health_ || HasRoomLocked();
}

// The new frames' size does not count: with a limit of 100 and 99 bytes queued, a sender may still
// add 500.
bool Outbox::HasRoomLocked() const { return turn_ == Turn::kNobody || queued_.size() < limit_; }

Status Outbox::SendAtOnce(std::string_view frames) {
  std::unique_lock lock(mutex_);
  return Submit(lock, frames);
}

Status Outbox::Submit(std::unique_lock<std::mutex>& lock, std::string_view frames) {
  if (!health_) return health_;
  queued_ += frames;
  // Whoever has the turn looks at the queue again after its write, so these bytes are not
  // forgotten.
  if (turn_ != Turn::kNobody) return {};

  turn_ = Turn::kSender;
  const std::string batch = std::exchange(queued_, {});
  lock.unlock();
  const Result<size_t> written = connection_.TryWrite(batch);
  lock.lock();
  if (!written) {
    Fail(written.error());
    return health_;
  }

  // The unsent rest goes ahead of what others queued meanwhile, or a frame would be torn. If 300
  // of 1,000 bytes went out, the last 700 come first.
  queued_.insert(0, batch, *written);
  if (queued_.empty()) {
    turn_ = Turn::kNobody;
    progressed_.notify_all();
  } else {
    turn_ = Turn::kBackground;
    background_needed_.notify_one();
  }
  return {};
}

Error Outbox::Run(Duration keep_alive) {
  std::string keep_alive_frame;
  AppendFrame(keep_alive_frame, FrameCommand::kKeepAlive, 0);
  const auto needed = [this] { return !health_ || turn_ == Turn::kBackground; };

  std::unique_lock lock(mutex_);
  do {
    // Writing queued data does not move this deadline, so a busy connection gets keep-alives too.
    const Deadline due = DeadlineAfter(keep_alive);
    while (background_needed_.wait_until(lock, due, needed) && health_) WriteQueued(lock);
  } while (Submit(lock, keep_alive_frame));
  return health_.error();
}

void Outbox::WriteQueued(std::unique_lock<std::mutex>& lock) {
  const std::string batch = std::exchange(queued_, {});
  progressed_.notify_all();

  lock.unlock();
  const Status written = connection_.Write(batch);
  lock.lock();

  if (!written) return Fail(written.error());
  // Otherwise the turn stays with the background, and Run() comes straight back for the rest.
  if (queued_.empty()) {
    turn_ = Turn::kNobody;
    progressed_.notify_all();
  }
}

Status Outbox::Drain(const Context& context) {
  std::unique_lock lock(mutex_);
  TRY(context.Wait(lock, progressed_, [this] { return !health_ || turn_ == Turn::kNobody; }));
  return health_;
}

void Outbox::Shut(const Error& reason) {
  const std::lock_guard lock(mutex_);
  Fail(reason);
}

void Outbox::Fail(const Error& reason) {
  // The first reason stays, so errors that follow from a shutdown do not hide it.
  if (health_) health_ = reason;
  progressed_.notify_all();
  background_needed_.notify_all();
}

}  // namespace velmor::mux
