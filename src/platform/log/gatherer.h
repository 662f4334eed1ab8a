// What the log sends, held for a moment so that the datagrams or lines of many entries reach the
// kernel in one system call.
//
// One thread of the process writes out what has gathered, at most kGatherTime after the first of
// it was queued; a thread that logs while thousands of texts wait writes them out itself. An exit
// of the process, by a return from main or by exit(), writes out what waits first, and so does a
// crash by a signal that can be caught (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). What a SIGKILL,
// another signal that ends the process (SIGHUP, SIGQUIT and the like) or a loss of power can take
// is what was queued in the last kGatherTime, and the rest of a batch that was being written.

#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"

namespace velmor::log {

inline constexpr Duration kGatherTime = 10ms;

// Where gathered texts go: the lines of one file, or the datagrams of one socket.
class Sink {
 public:
  virtual ~Sink() = default;

  // Writes the texts in the order given. Called on one thread at a time; failures are dropped, as
  // nobody waits for them any more.
  virtual void WriteAll(std::span<const std::string_view> texts) = 0;

  // Writes one text from a signal handler: with no lock, no allocation and no wait.
  virtual void WriteInSignal(std::string_view text) const = 0;
};

// Queues `text` for `sink`, behind everything queued before it for any sink. Any thread may call
// it; after the process has begun to exit, and in a child that the process forked, the text is
// written at once instead.
void Gather(const std::shared_ptr<Sink>& sink, std::string text);

// Writes out, on the calling thread, everything that waits. For a process that ends without
// exit(), as by _exit().
void Flush();

}  // namespace velmor::log
