// Turns what the polls of the USB ports find into live dongles and devices.

#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "devices/serial/family/component.h"

namespace velmor::serial {

// For one thread at a time.
class Registrar {
 public:
  // The component that drives devices of a type; null for a type that is ignored.
  using ComponentFinder = std::function<Component*(DeviceType type)>;

  explicit Registrar(ComponentFinder component_for) : component_for_(std::move(component_for)) {}

  // Takes the result of one poll. A device is added at the first poll that lists it, and removed at
  // the second in a row that does not. One that could not be added is left alone until it has been
  // removed. One that is listed although its port has hung up was plugged in again: it is replaced,
  // and when that fails it too is left alone until it has been removed.
  void EntriesReceived(const Context& context, std::span<const DeviceEntry> entries);

 private:
  struct Port {
    Component* component = nullptr;
    int misses = 0;
    bool awaits_return = false;  // It hung up, and has not opened again yet.
  };

  void RemoveMissing(std::span<const DeviceEntry> entries);
  void Register(const Context& context, const DeviceEntry& entry);

  const ComponentFinder component_for_;
  std::map<std::string, Port> ports_;
};

}  // namespace velmor::serial
