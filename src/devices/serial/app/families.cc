#include "devices/serial/app/families.h"

#include <algorithm>
#include <iterator>

#include "devices/serial/enocean/reading_protocol.h"
#include "devices/serial/processing/generic_protocol.h"
#include "devices/serial/sensors/gps_receiver.h"
#include "devices/serial/sensors/modbus_device.h"
#include "devices/serial/sensors/omron_protocol.h"
#include "devices/serial/zigbee/converters/reading_protocol.h"
#include "devices/serial/zigbee/models.h"

namespace velmor::serial {
namespace {

template <typename Kind>
bool Is(const Device& device) {
  return dynamic_cast<const Kind*>(&device) != nullptr;
}

template <bool (*HasModel)(std::string_view model_name)>
bool IsNode(const Device& device) {
  return Is<zigbee::Device>(device) && HasModel(device.GetModel());
}

}  // namespace

Families::Families(Clock& clock) : zigbee_(clock), enocean_(clock), sensors_(clock) {
  enocean_.SetDeviceHandler(&notices_);
  sensors_.SetDeviceHandler(&notices_);
}

std::vector<Component*> Families::Components() { return {&zigbee_, &enocean_, &sensors_}; }

Component* Families::ComponentFor(DeviceType type) {
  switch (type) {
    case DeviceType::kZigbee:
      return &zigbee_;
    case DeviceType::kEnOcean:
      return &enocean_;
    default:
      return sensors::Component::Drives(type) ? &sensors_ : nullptr;
  }
}

DeviceList Families::GetSerialDevices() const {
  DeviceList devices = enocean_.GetAvailableDevices();
  std::ranges::move(sensors_.GetSerialDevices(), std::back_inserter(devices));
  return devices;
}

bool IsMissedWhenSilent(const Device& device) { return !Is<enocean::Device>(device); }

std::vector<Protocol> Protocols() {
  std::vector<Protocol> protocols;
  protocols.push_back(zigbee::ReadingProtocol());
  protocols.push_back(enocean::ReadingProtocol());
  protocols.push_back(GenericProtocol());
  protocols.push_back(sensors::OmronProtocol());
  return protocols;
}

std::vector<NamedType> NamedTypes() {
  return {
      {"vlight", IsNode<zigbee::IsVelmorLight>},   {"vdistance", IsNode<zigbee::IsVelmorLaser>},
      {"vmatrix", IsNode<zigbee::IsVelmorMatrix>}, {"gps", Is<sensors::GpsReceiver>},
      {"modbus", Is<sensors::ModbusDevice>},
  };
}

}  // namespace velmor::serial
