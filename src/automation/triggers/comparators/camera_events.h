// What the comparators for the events of video products have in common. A product sorts its event
// types into classes, and a condition picks a class, one type of it or all, and an expression:
//
//   {"IVARType": "LPR", "LPR": {"EventType": "Any", "Expr": "..."}}

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "automation/triggers/comparators/comparator.h"

namespace velmor::triggers {

struct EventClass {
  bool Has(std::string_view event_type) const;

  std::string_view name;   // In trigger files.
  std::string_view label;  // In messages.
  // A class without any takes every reading, whatever its shape.
  std::span<const std::string_view> event_types;
};

struct CameraEvent {
  const EventClass* event_class = nullptr;  // Null when it is of none.
  std::string type;
};

struct CameraProduct {
  std::string_view kind;  // Of the comparator; the class is named by this and "Type".
  std::span<const EventClass> classes;
  std::string_view malformed_event;  // The message about data that is no event.
  std::optional<CameraEvent> (*classify)(const Value& data);
};

// The first of `classes` that has the type, or null.
const EventClass* FindEventClass(std::span<const EventClass> classes, std::string_view event_type);

// `product` must outlive the comparator.
Result<Comparator> ParseCameraComparator(const CameraProduct& product, const Value& parameters);

}  // namespace velmor::triggers
