// What a request may spend of the processor, checked where it already waits or yields: every
// Context::Check() and Context::Done() on a thread that holds a bound fails once the thread has
// spent more processor time than the bound since it began, so that no route can spin for hours on
// what a client sent. A context that never ends is the exception: it is what the waits that must
// see their end take (a TaskGroup's join), and the thread still waits there for its tasks. A bound
// covers its own thread; work handed to other threads is bounded by what waits for it.
//
//   const ProcessorBound bound;        // The request's thread, from now on.
//   TRY(context.Check());              // kErrProcessorTimeExceeded once spent.

#pragma once

#include <chrono>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrProcessorTimeExceeded{"processor time exceeded"};

// The bound of each request that the HTTP server serves: far beyond what any route needs, so that
// it ends only work that has run away.
inline constexpr Duration kRequestProcessorBound = std::chrono::seconds(60);

// Not copyable; lives on the stack of the thread it bounds. Bounds nest, and an inner one can only
// narrow the outer.
class ProcessorBound {
 public:
  explicit ProcessorBound(Duration limit = kRequestProcessorBound);
  ProcessorBound(const ProcessorBound&) = delete;
  ProcessorBound& operator=(const ProcessorBound&) = delete;
  ~ProcessorBound();

  // Fails with kErrProcessorTimeExceeded when this thread holds a bound that is spent. The thread's
  // processor clock is read at most once every few milliseconds, so that checks in tight loops stay
  // cheap.
  static Status CheckCurrent();

 private:
  ProcessorBound* outer_;
  Duration spent_at_start_;
  Duration limit_;
};

}  // namespace velmor
