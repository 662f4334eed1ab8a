// The events that dongles and serial devices raise, and their way to the data processor and the
// status tracker.

#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "devices/serial/family/device.h"
#include "value/value.h"

namespace velmor::serial {

// A device told its model.
struct DeviceInfoData {
  static constexpr std::string_view kType = "DeviceInfo";
  std::string model;
};

// Properties to store with the device's record.
struct DevicePropertyData {
  static constexpr std::string_view kType = "DeviceProperty";
  std::vector<DeviceProperty> properties;
};

enum class OnlineStatus { kUnknown, kOnline, kOffline };

// A sign of life, or a change of presence.
struct DeviceAliveData {
  static constexpr std::string_view kType = "DeviceAlive";
  Time last_seen;                                     // The zero time for none.
  std::optional<OnlineStatus> become = std::nullopt;  // Absent in a plain sign of life.
};

// One attribute that a Zigbee device reported.
struct ZigbeeData {
  static constexpr std::string_view kType = "Zigbee";
  uint8_t endpoint = 0;
  uint16_t cluster_id = 0;
  uint16_t attribute_id = 0;
  uint8_t data_type = 0;
  std::string data;  // Least significant byte first, without a length prefix.

  bool operator==(const ZigbeeData&) const = default;
};

// Attributes that make sense only together.
struct ZigbeeDataSet {
  static constexpr std::string_view kType = ZigbeeData::kType;
  uint16_t cluster_id = 0;
  std::vector<ZigbeeData> items;
};

// The user data of one EnOcean telegram.
struct EnOceanData {
  static constexpr std::string_view kType = "EnOcean";
  std::string profile;       // The EEP number, or a generic profile's signal types joined by "+".
  std::string profile_type;  // "EEP" or "GP".
  std::any profile_raw;      // The profile itself, which only the EnOcean conversion looks into.
  std::string data;
};

// One data frame of the Omron environment sensor.
struct OmronData {
  static constexpr std::string_view kType = "Omron";
  uint16_t address = 0;
  std::string data;
};

// A value that needs no decoding; data descriptions match it by its name.
struct GenericData {
  static constexpr std::string_view kType = "Generic";
  std::string name;
  Value data;
};

// Tells the status tracker whether it may infer the presence of "lumi" devices.
struct TrackerControl {
  static constexpr std::string_view kType = "TrackerControl";
  std::optional<bool> track_lumi;
};

using EventPayload =
    std::variant<DeviceInfoData, DevicePropertyData, DeviceAliveData, ZigbeeData, ZigbeeDataSet,
                 EnOceanData, OmronData, GenericData, TrackerControl>;

struct Event {
  std::string device_id;  // The serial device or the dongle that raised the event.
  std::string node_id;    // The device behind that dongle which it concerns, if any.
  EventPayload payload;

  // The kType of the payload.
  std::string_view Type() const;

  // The physical device that the event is about.
  const std::string& From() const { return node_id.empty() ? device_id : node_id; }
};

// Called on the tasks of the dongles and devices, several at once. An observer holds up the port
// that the event came from, so it hands anything slow to a task of its own.
class EventObserver {
 public:
  virtual ~EventObserver() = default;

  virtual bool ShouldNotify(std::string_view type) const = 0;
  virtual void OnNotify(const Event& event) = 0;
};

// The observers of one dongle or serial device. All methods may be called from any thread, but an
// observer must not change the set that is notifying it.
class EventNotifier {
 public:
  // An observer is registered once, however often this is called, and outlives its registration.
  void Register(EventObserver& observer);

  // Both wait for the events that are being delivered.
  void Deregister(EventObserver& observer);
  void DeregisterAll();

  // Calls every observer that wants the event, on the caller's task.
  void Notify(const Event& event) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<EventObserver*> observers_;
};

}  // namespace velmor::serial
