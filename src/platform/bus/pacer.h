// Keeps a burst of publications from becoming a burst of threads. A publisher waits for no reply,
// so nothing else slows it down: while many of a connection's publications are being served, the
// connection is read only slowly, and the publisher's writes have to wait.

#pragma once

#include <functional>
#include <memory>

#include "base/channel.h"
#include "platform/bus/wire.h"

namespace velmor::bus {

// One for each connection. It must outlive its places.
class Pacer {
 public:
  struct Leave {
    void operator()(Channel<bool>* taken) const { taken->TryReceive(); }
  };
  using Place = std::unique_ptr<Channel<bool>, Leave>;

  // For the thread that reads the connection, before it starts a task for a stream. It waits only a
  // moment and then gives null, because those who hold the places may need more bytes to finish.
  Place Enter();

 private:
  static constexpr size_t kPlaces = 64;

  Channel<bool> taken_{kPlaces};
};

// As ServeMessages(). `place` is kept while a first message that is a publication is served, and
// is given up at once for anything else: a request may take hours.
Status ServePaced(mux::Stream& stream, Pacer::Place place,
                  const std::function<Status(MessageReader&)>& serve, bool resumed = false);

}  // namespace velmor::bus
