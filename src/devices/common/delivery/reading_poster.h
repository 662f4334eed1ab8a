// Files the values that devices measure under their bindings, and posts them to the trigger
// manager. A reading whose post fails is logged and lost.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/work_queue.h"
#include "devices/common/binding.h"
#include "devices/common/processed_data.h"
#include "platform/log/log.h"
#include "platform/peer/client.h"
#include "platform/readings/record.h"

namespace velmor::devices {

class ReadingPoster {
 public:
  struct Options {
    peer::Client trigger_manager;

    // The enabled binding that is to receive the value; without one the value is dropped. It is
    // asked when the value's turn has come, on any thread.
    std::function<std::optional<Binding>(const ProcessedData& value)> find_binding;

    // Where the managers' logs differ: the text for a refusal, and the level of each reading's
    // line.
    std::string refusal_text;
    log::Level reading_level = log::Level::kDebug;

    // Whether a value that is null goes out as an empty text; otherwise it is dropped as a value
    // that no reading can carry.
    bool sends_null_as_empty_text = false;
  };

  explicit ReadingPoster(Options options);

  // Never waits, so it may be called on a device's own task. Readings carry the time of this call,
  // and may arrive in any order. When thousands are waiting already, the value is logged as
  // dropped.
  void Post(const ProcessedData& value);

  // Sends the reading now, on the calling thread, and returns once the trigger manager has
  // answered or the client's time limit has passed, so that the readings of one device arrive in
  // the order in which it made them. The outcome is logged as for Post().
  void Send(const Context& context, const ProcessedData& value) const;

 private:
  void Deliver(const Context& context, const ProcessedData& value, const Time& time) const;
  Status SendReading(const Context& context, const readings::Datareadings& reading) const;

  const Options options_;
  WorkQueue queue_;
};

}  // namespace velmor::devices
