// Notices peers that close their connection while nobody is reading from it. One task watches any
// number of connections, and is woken only when one of them ends.

#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "base/context.h"
#include "base/handle.h"
#include "base/task.h"
#include "net/stream.h"

namespace velmor::net {

// All methods may be called from any thread.
class HangUpWatcher {
 public:
  // Cancels `context` when the peer of `stream` stops sending, or at once if it already has.
  // Forget() must be called before the stream is destroyed.
  Status Watch(const Stream& stream, CancelableContext context);
  void Forget(const Stream& stream);

 private:
  struct Watched {
    uint32_t serial;  // Tells a connection from an earlier one with the same descriptor.
    CancelableContext context;
  };

  Status Start();
  void Run(const Context& context);

  std::mutex mutex_;
  Descriptor poller_;
  std::unordered_map<int, Watched> watched_;
  uint32_t last_serial_ = 0;
  TaskGroup task_;
};

}  // namespace velmor::net
