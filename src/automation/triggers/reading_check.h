// The check that every reading from outside must pass.

#pragma once

#include "base/result.h"
#include "platform/readings/row.h"
#include "value/value.h"

namespace velmor::triggers {

// The reading in a decoded record. Unlike other records, this one is taken strictly: keys in their
// exact case, and every member a text. Senders see the messages, whose spelling therefore stays.
Result<readings::Reading> CheckReading(const Value& record);

}  // namespace velmor::triggers
