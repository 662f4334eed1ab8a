/*
 * Turns measured values into readings and posts them to the trigger manager. Post() puts the work
 * on a bounded queue, while Send() does it on the caller's thread; both end in Deliver(), which
 * finds the binding, builds the reading and logs the outcome. Neither reports a failure to its
 * caller.
 */
#include "devices/common/delivery/reading_poster.h"

#include <utility>

namespace velmor::devices {
namespace {

constexpr size_t kPostsAtOnce = 8;
constexpr size_t kMostWaiting = 4096;

// Readings have no type for flags.
Value Carried(const Value& data) {
  // True becomes 1 and false 0, so that a flag travels as an integer; other values pass unchanged.
  const bool* flag = data.IfBool();
  return flag != nullptr ? Value(*flag ? 1 : 0) : data;
}

}  // namespace

ReadingPoster::ReadingPoster(Options options)
    : options_(std::move(options)), queue_(kPostsAtOnce, kMostWaiting) {}

void ReadingPoster::Post(const ProcessedData& value) {
  // Runs after Post() has returned, so it holds its own copy of the value, and the time is taken
  // now rather than when the queue gets to it.
  const auto deliver = [this, value, time = Time::Now()](const Context& context) {
    Deliver(context, value, time);
  };
  if (!queue_.Add(deliver)) {
    log::Error("Datareading from {} dropped: too many are waiting to be sent", value.from);
  }
}

void ReadingPoster::Send(const Context& context, const ProcessedData& value) const {
  Deliver(context, value, Time::Now());
}

void ReadingPoster::Deliver(const Context& context, const ProcessedData& value,
                            const Time& time) const {
  const std::optional<Binding> binding = options_.find_binding(value);
  // A value without a binding is dropped without a log line.
  if (!binding) return;

  readings::Datareadings reading = readings::NewDatareadings(
      {binding->area_id, binding->layer_id, value.kind_id, binding->id, value.from});
  reading.SetTimestamp(time);
  // For such a null SetData() is skipped, and the reading goes out with the type and the text that
  // it was created with.
  const bool empty_text = value.data.IsNull() && options_.sends_null_as_empty_text;
  if (const Status set = empty_text ? Status() : reading.SetData(Carried(value.data)); !set) {
    log::Error("Datareading from {} dropped: {}", value.from, set.error());
    return;
  }

  if (const Status sent = SendReading(context, reading); !sent) log::Error("{}", sent.error());
  log::ProcessLogger().Print(options_.reading_level, "Datareading {} from {} - ({}){}",
                             reading.data_id, value.from, readings::DataTypeName(reading.data_type),
                             reading.data);
}

Status ReadingPoster::SendReading(const Context& context,
                                  const readings::Datareadings& reading) const {
  const Result<http::Reply> reply = options_.trigger_manager.PostJson(context, reading);
  if (reply) return {};
  // Only an error that carries a RefusalDetail gets the configured text; others, such as a failed
  // connection, keep their own.
  const bool refused = reply.error().As<peer::RefusalDetail>() != nullptr;
  return refused ? reply.error().WithText(options_.refusal_text) : reply.error();
}

}  // namespace velmor::devices
