// Reading what BlueZ says of its objects out of D-Bus messages. Only the properties that the
// central uses are kept; the rest are skipped.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sd_bus_message;

namespace velmor::ble {

using ManufacturerData = std::map<uint16_t, std::string>;

struct Properties {
  std::optional<std::string> address;
  std::optional<std::string> name;
  std::optional<ManufacturerData> manufacturer_data;
  std::optional<int16_t> rssi;
  std::optional<bool> connected;
  std::optional<bool> services_resolved;
  std::optional<bool> powered;
  std::optional<std::string> uuid;
  std::optional<std::string> device;   // The path of a service's device.
  std::optional<std::string> service;  // The path of a characteristic's service.
  std::optional<std::string> value;
};

using ObjectVisitor = std::function<void(const std::string& path, std::string_view interface,
                                         const Properties& properties)>;

// Each gives sd-bus's status, negative when the message is not of the expected shape.

// The reply of GetManagedObjects, a{oa{sa{sv}}}.
int ReadObjects(sd_bus_message* message, const ObjectVisitor& visit);

// The signal InterfacesAdded, oa{sa{sv}}.
int ReadAddedInterfaces(sd_bus_message* message, const ObjectVisitor& visit);

// The signal InterfacesRemoved, oas.
int ReadRemovedInterfaces(sd_bus_message* message, std::string& path,
                          std::vector<std::string>& interfaces);

// The signal PropertiesChanged, sa{sv}as; what is invalidated is disregarded.
int ReadChangedProperties(sd_bus_message* message, std::string& interface, Properties& properties);

// A byte array, ay.
int ReadBytes(sd_bus_message* message, std::string& bytes);

}  // namespace velmor::ble
