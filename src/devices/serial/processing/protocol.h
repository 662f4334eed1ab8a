// How the data processor understands the events of one protocol: which data kinds an event belongs
// to, and what its value is for such a kind.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/descriptions/description.h"
#include "devices/serial/family/event.h"
#include "value/value.h"

namespace velmor::serial {

// It is filled before the first event, and then only read, from any thread.
class Validator {
 public:
  virtual ~Validator() = default;

  // Learns from the validations which events belong to the kind. Every validator is shown every
  // description, and passes over what it does not understand.
  virtual void RegisterDataPackageSpec(const std::string& kind_id, const DataPackageSpec& spec) = 0;

  // The kinds that the payload belongs to; none for a payload of another protocol.
  virtual std::vector<std::string> Validate(const EventPayload& payload) const = 0;
};

// The value of an event for the kind that `spec` describes, before it is given the kind's output
// type; nothing when the event has none.
using Converter = std::optional<Value> (*)(const EventPayload& payload,
                                           const DataPackageSpec& spec);

struct Protocol {
  std::string_view name;  // The "Protocol" of its descriptions, and the type of its events.
  std::unique_ptr<Validator> validator;
  Converter convert = nullptr;
};

// What the output of `spec` takes from a table of named values: the named fields under their new
// names when at least two are present, the bare value when just one is named (nothing when that is
// absent), and otherwise the whole table. What is not a table passes unchanged.
std::optional<Value> PickByFields(const std::optional<Value>& values, const DataPackageSpec& spec);

}  // namespace velmor::serial
