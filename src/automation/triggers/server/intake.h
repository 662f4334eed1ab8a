// Where readings enter, whether they come over HTTPS or on the bus.

#pragma once

#include <string_view>

#include "automation/triggers/manager.h"
#include "platform/log/log.h"

namespace velmor::triggers {

// Whether the manager turned a reading away as bad, which it would do again: it neither failed to
// store the reading nor was stopping.
bool IsRefusal(const Error& error);

// Decodes `body`, logs the reading and posts it. A refusal is logged with the start of the body.
Status TakeReading(Manager& manager, const log::Logger& traffic, std::string_view body,
                   Sender sender);

// As TakeReading() for a waiting sender, whose body may also be a JSON array of records: a sender
// with many readings then waits for one commit, not one for each. The records are taken in their
// order, or none is; the manager's failure of a list carries its NotStoredDetail.
Status TakeReadings(Manager& manager, const log::Logger& traffic, std::string_view body);

// As TakeReadings(), for a body that its route has decoded as `decoded`: null when it did not
// decode.
Status TakeReadings(Manager& manager, const log::Logger& traffic, std::string_view body,
                    const Value& decoded);

}  // namespace velmor::triggers
