// A connection to the system D-Bus that one thread of its own drives, since an sd-bus connection
// belongs to one thread. Other threads hand it their calls and wait for the replies; signals are
// read on it and must be handed on at once.

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/handle.h"
#include "base/result.h"
#include "base/task.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace velmor::ble {

// Each runs on the bus thread. A writer appends a call's arguments, a reader reads a reply or a
// signal; both give sd-bus's status, negative for an error.
using MessageWriter = std::function<int(sd_bus_message* message)>;
using MessageReader = std::function<int(sd_bus_message* message)>;

// Turns a negative status of sd-bus into an error.
Error BusError(int status, std::string_view what);

class Bus {
 public:
  // The system bus, which the variable DBUS_SYSTEM_BUS_ADDRESS may name.
  static Result<std::unique_ptr<Bus>> OpenSystem();

  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();  // Calls still waiting fail.

  // Calls `member` of the object `path` of `service`, and reads the reply with `read`. A D-Bus
  // error fails as "<name>: <message>". For any thread but the bus thread.
  Status Call(std::string_view service, std::string_view path, std::string_view interface,
              std::string_view member, const MessageWriter& write, const MessageReader& read,
              Duration timeout = 10s);

  // Calls `handler` with every signal that `rule` matches, on the bus thread, from now on.
  Status AddMatch(std::string_view rule, MessageReader handler);

 private:
  struct Pending;
  struct Match;

  explicit Bus(sd_bus* bus);

  // Runs `job` on the bus thread, and waits until it has.
  Status RunOnBus(std::function<Status()> job);
  void Loop(const Context& context);
  void Wake() const;

  std::unique_ptr<sd_bus, void (*)(sd_bus*)> bus_;
  Descriptor wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::unique_ptr<Match>> matches_;  // Touched on the bus thread only.
  TaskGroup thread_;
};

}  // namespace velmor::ble
