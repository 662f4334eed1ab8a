// The sending half of a multiplexed connection.
//
// A sender writes to the socket itself as long as that takes no waiting, so the usual message costs
// one write and no hand-over. Whatever does not fit, or arrives meanwhile, is queued and written by
// Run(). A sender whose context ends therefore never leaves half a frame on the wire.

#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "net/stream.h"

namespace velmor::mux {

inline constexpr ErrorKind kErrPeerStalled{"peer reads too slowly"};

// All methods may be called from any thread. `connection` must outlive it.
class Outbox {
 public:
  // Senders wait while `limit` bytes are queued. One that has waited `longest_wait` fails the
  // outbox with kErrPeerStalled.
  Outbox(net::Stream& connection, size_t limit, Duration longest_wait = Duration::max())
      : connection_(connection), limit_(limit), longest_wait_(longest_wait) {}

  // Waits for room in the queue, then takes whole frames for sending.
  Status Send(const Context& context, std::string_view frames);

  // Whether Send() would take frames without waiting, unless another sender comes first.
  bool HasRoom();

  // As Send(), but never waits: the frames are queued even beyond the limit. For the few bytes of a
  // control frame, and for a sender that must not wait and has found HasRoom() just before, so
  // that the queue outgrows its limit by no more than what such senders send at a time.
  Status SendAtOnce(std::string_view frames);

  // Writes what is queued, and a keep-alive frame every `keep_alive`, until the outbox is shut or a
  // write fails; gives why.
  Error Run(Duration keep_alive);

  // Waits until everything taken so far has been written.
  Status Drain(const Context& context);

  // Fails all present and future senders with `reason`. A failed write does the same.
  void Shut(const Error& reason);

 private:
  // Who is writing to the connection.
  enum class Turn { kNobody, kSender, kBackground };

  // These are called with `mutex_` held, through `lock` where it is given.
  bool HasRoomLocked() const;
  Status Submit(std::unique_lock<std::mutex>& lock, std::string_view frames);
  void WriteQueued(std::unique_lock<std::mutex>& lock);
  void Fail(const Error& reason);

  net::Stream& connection_;
  const size_t limit_;
  const Duration longest_wait_;
  std::mutex mutex_;
  std::condition_variable progressed_;
  std::condition_variable background_needed_;
  std::string queued_;
  Turn turn_ = Turn::kNobody;
  Status health_;
};

}  // namespace velmor::mux
