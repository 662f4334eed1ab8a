/*
 * Turns a device entry into a sensor: the entry's type picks a row of one table, the row's
 * function makes the sensor, and Attach() takes it in. Drives() searches the same table, so it
 * says yes for exactly the types that can be made. Sensors that come and go are passed on to the
 * handler, if one is set.
 */
#include "devices/serial/sensors/component.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "devices/serial/port/device_core.h"
#include "devices/serial/sensors/barcode_scanner.h"
#include "devices/serial/sensors/environment_sensor.h"
#include "devices/serial/sensors/gps_receiver.h"
#include "devices/serial/sensors/modbus_device.h"
#include "devices/serial/sensors/pca3xx_master.h"
#include "devices/serial/sensors/tr7a_device.h"

namespace velmor::sensors {
namespace {

using serial::DeviceType;

template <typename Concrete>
std::shared_ptr<Sensor> Make(Setup setup) {
  return std::make_shared<Concrete>(std::move(setup));
}

struct Kind {
  DeviceType type;
  std::shared_ptr<Sensor> (*make)(Setup setup);
};

constexpr Kind kKinds[] = {
    {DeviceType::kBarcode, Make<BarcodeScanner>},
    {DeviceType::kOmron2jcieBu01, Make<EnvironmentSensor>},
    {DeviceType::kGps, Make<GpsReceiver>},
    {DeviceType::kTr7a, Make<Tr7aDevice>},
    {DeviceType::kModbus, Make<ModbusDevice>},
    {DeviceType::kHannaPca3xx, Make<Pca3xxMaster>},
};

const Kind* FindKind(DeviceType type) {
  const Kind* kind = std::ranges::find(kKinds, type, &Kind::type);
  return kind == std::end(kKinds) ? nullptr : kind;
}

}  // namespace

bool Component::Drives(DeviceType type) { return FindKind(type) != nullptr; }

Status Component::Add(const Context& context, const serial::DeviceEntry& entry) {
  return AddSerialDevice(context, entry,
                         std::make_unique<serial::DeviceCore>(entry.port, entry.line));
}

Status Component::AddSerialDevice(const Context& context, const serial::DeviceEntry& entry,
                                  std::unique_ptr<serial::Core> core) {
  const Kind* kind = FindKind(entry.type);
  // Nothing has been made yet at this point, so a type without a row leaves the component as it
  // was, and `core` is destroyed on return.
  if (kind == nullptr) return Errorf("no kind of sensor for the device {}", entry.id);
  return Attach(context, entry.id, kind->make({entry, std::move(core), clock_}));
}

std::vector<std::shared_ptr<serial::Device>> Component::GetSerialDevices() const {
  ReloadInfos();
  return ListDevices();
}

std::vector<std::shared_ptr<serial::Device>> Component::ListDevices() const {
  const std::vector<std::shared_ptr<Sensor>> sensors = Attached();
  // Each pointer is converted to the base class and shares ownership, so a listed device stays
  // alive for its holder even after its removal.
  return {sensors.begin(), sensors.end()};
}

void Component::OnAdded(Sensor& sensor) {
  // The atomic is read once into a local. With two reads, a handler set to null between the test
  // and the call would be called through null.
  if (DeviceHandler* handler = handler_) handler->SerialDeviceAdded(sensor);
}

void Component::OnRemoved(Sensor& sensor) {
  if (DeviceHandler* handler = handler_) handler->SerialDeviceRemoved(sensor);
}

}  // namespace velmor::sensors
