/*
 * Counts the publications in service by the filled slots of a bounded channel: Enter fills one or
 * gives up after 50 ms, and ServePaced holds it through the first message.
 */
#include "platform/bus/pacer.h"

namespace velmor::bus {
namespace {

constexpr Duration kLongestWait = 50ms;

}  // namespace

Pacer::Place Pacer::Enter() {
  const bool entered =
      taken_.TrySend(true) || taken_.Send(Context().WithTimeout(kLongestWait), true);
  return Place(entered ? &taken_ : nullptr);
}

Status ServePaced(mux::Stream& stream, Pacer::Place place,
                  const std::function<Status(MessageReader&)>& serve, bool resumed) {
  return ServeMessages(
      stream,
      [&](MessageReader& message) {
        // Moving leaves `place` null, so later messages of the stream hold nothing.
        Pacer::Place held = std::move(place);
        if (ToOptional(CommandOf(message.Headers())) != Command::kPublish) held.reset();
        return serve(message);
      },
      resumed);
}

}  // namespace velmor::bus
