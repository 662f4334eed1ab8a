// A request body read with a limit on how long any one read may wait for the client, so that a
// client that stalls half-way cannot keep a handler, and what it holds, for ever; and, where a
// handler holds something that others wait for, a limit on the whole body, so that a client that
// trickles a byte now and then cannot either.

#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/io.h"
#include "net/http/request.h"

namespace velmor::http {

// Reads the body of `request`, which must outlive it. A read that waits longer than `idle`, or
// one that is still waiting when `whole` has passed since the reader was made, abandons the body
// and fails with kErrDeadlineExceeded, as does every later read. A watcher thread lives as long
// as the reader.
class IdleBodyReader : public Reader {
 public:
  static constexpr Duration kNoWholeLimit = Duration::max();

  IdleBodyReader(Request& request, Duration idle, Duration whole = kNoWholeLimit);
  ~IdleBodyReader() override;
  IdleBodyReader(const IdleBodyReader&) = delete;
  IdleBodyReader& operator=(const IdleBodyReader&) = delete;

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  using Clock = std::chrono::steady_clock;

  void Watch();
  // When a read that began at `since` is to end.
  Clock::time_point DeadlineOf(Clock::time_point since) const;

  Request& request_;
  const Duration idle_;
  const std::optional<Clock::time_point> whole_ends_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> waiting_since_;
  bool expired_ = false;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace velmor::http
