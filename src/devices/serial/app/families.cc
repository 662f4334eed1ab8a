#include "devices/serial/app/families.h"

#include "devices/serial/processing/generic_protocol.h"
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

std::vector<Component*> Families::Components() { return {&zigbee_}; }

Component* Families::ComponentFor(DeviceType type) {
  switch (type) {
    case DeviceType::kZigbee:
      return &zigbee_;
    default:
      return nullptr;
  }
}

DeviceList Families::GetSerialDevices() const {
  DeviceList devices;
  return devices;
}

std::vector<Protocol> Protocols() {
  std::vector<Protocol> protocols;
  protocols.push_back(zigbee::ReadingProtocol());
  protocols.push_back(GenericProtocol());
  return protocols;
}

std::vector<NamedType> NamedTypes() {
  return {
      {"vlight", IsNode<zigbee::IsVelmorLight>},
      {"vdistance", IsNode<zigbee::IsVelmorLaser>},
      {"vmatrix", IsNode<zigbee::IsVelmorMatrix>},
  };
}

}  // namespace velmor::serial
