/*
 * Builds comparators that sort a reading into an event class and then test its type and an
 * expression. ParseCameraComparator() finds the class and its parameters by name, ParseClass()
 * checks the wanted type against that class, and ForDataType() lets only JSON readings through to
 * the result. For a class with event types, an event of another class is an error, while another
 * type of the right class is merely false.
 */
#include "automation/triggers/comparators/camera_events.h"

#include <algorithm>

#include "automation/triggers/comparators/kinds.h"
#include "automation/triggers/comparators/members.h"
#include "base/text.h"

namespace velmor::triggers {
namespace {

struct EventComparator {
  Result<bool> operator()(const Subject& subject) const {
    const Value& data = subject.reading.data;
    if (!data.IsObject()) return Error(std::string(product.malformed_event));

    const std::optional<CameraEvent> event = product.classify(data);
    if (!event) return Errorf("{}: {}", event_class.label, product.malformed_event);
    // Classes are compared by address, so classify() has to point into the same array that
    // product.classes covers. An event of no class has a null pointer and ends here too.
    if (event->event_class != &event_class) {
      return Errorf("{}: invalid event type: {}", event_class.label, Quote(event->type));
    }

    // The type is settled first, so the expression is not evaluated for an event of another type
    // and cannot fail on it.
    if (event_type != kAny && event_type != event->type) return false;
    return expression(subject);
  }

  // Held by reference, so the product and its classes must outlive every copy of the comparator.
  const CameraProduct& product;
  const EventClass& event_class;
  std::string event_type;
  Comparator expression;
};

Result<Comparator> ParseOptionalExpression(const Value& parameters) {
  const std::string text = val::String(parameters["Expr"]);
  return text.empty() ? Comparator(AcceptAny) : CompileExpression(text);
}

Result<Comparator> ParseClass(const CameraProduct& product, const EventClass& event_class,
                              const Value& parameters) {
  // EventType is neither required nor read for such a class, and JSON data that is no object
  // reaches the expression as well.
  if (event_class.event_types.empty()) return ParseOptionalExpression(parameters);

  std::string event_type = TRY(RequiredText(parameters, "EventType"));
  if (event_type != kAny && !event_class.Has(event_type)) {
    return Errorf("invalid EventType: {}", Quote(event_type));
  }

  Comparator expression = TRY(ParseOptionalExpression(parameters));
  return Comparator(
      EventComparator{product, event_class, std::move(event_type), std::move(expression)});
}

}  // namespace

bool EventClass::Has(std::string_view event_type) const {
  return std::ranges::find(event_types, event_type) != event_types.end();
}

const EventClass* FindEventClass(std::span<const EventClass> classes, std::string_view event_type) {
  const auto found = std::ranges::find_if(
      classes, [&](const EventClass& event_class) { return event_class.Has(event_type); });
  return found != classes.end() ? &*found : nullptr;
}

Result<Comparator> ParseCameraComparator(const CameraProduct& product, const Value& parameters) {
  const std::string key = fmt::format("{}Type", product.kind);
  const std::string name = TRY(RequiredText(parameters, key));
  const EventClass* event_class = FindNamed(product.classes, name);
  if (event_class == nullptr) return Errorf("invalid {}: {}", key, Quote(name));

  const Value& own_parameters = parameters[name];
  if (!own_parameters.IsObject()) {
    return Errorf("no {} comparator parameter: {}", product.kind, Quote(name));
  }
  return ForDataType(readings::DataType::kJson, event_class->label,
                     TRY(ParseClass(product, *event_class, own_parameters)));
}

}  // namespace velmor::triggers
