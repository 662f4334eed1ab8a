// Where readings enter, whether they come over HTTPS or on the bus.

#pragma once

#include <string_view>

#include "automation/triggers/manager.h"
#include "platform/log/log.h"

namespace velmor::triggers {

// Decodes `body`, logs the reading and posts it. A refusal is logged with the start of the body.
Status TakeReading(Manager& manager, const log::Logger& traffic, std::string_view body,
                   Sender sender);

}  // namespace velmor::triggers
