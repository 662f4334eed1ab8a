#include "devices/serial/zigbee/device.h"

#include <algorithm>
#include <utility>

#include "devices/serial/zigbee/models.h"

namespace velmor::zigbee {

Device::Device(const DeviceInfo& info, ExtensionHost host, Extended extended)
    : serial::Device({.device_id = info.device_id.String(),
                      .model_name = std::string(serial::kModelNotRecognized),
                      .name = "Zigbee Device"}),
      id_(info.device_id),
      host_(std::move(host)),
      extended_(std::move(extended)),
      functions_(info.functions) {}

std::vector<Function> Device::GetFunctions() const {
  const std::lock_guard lock(mutex_);
  return functions_;
}

void Device::SetFunctions(std::vector<Function> functions) {
  const std::lock_guard lock(mutex_);
  functions_ = std::move(functions);
}

std::optional<Endpoint> Device::FindEndpoint(ClusterId cluster) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(functions_, cluster, &Function::cluster_id);
  if (found == functions_.end()) return std::nullopt;
  return found->endpoint;
}

std::string Device::GetBasePropertyCategory() const {
  const std::lock_guard lock(mutex_);
  return base_property_category_;
}

void Device::SetDeviceBasic(serial::DeviceBasic basic) {
  basic.model_name = basic.Model();
  bool extended = false;
  if (const Model* model = FindModel(basic.model_name)) {
    SetSupportedKindIds(model->data_kinds);

    const std::lock_guard lock(mutex_);
    base_property_category_ = model->base_property;
    if (model->new_extension != nullptr && !extension_ && !retired_) {
      extension_ = model->new_extension(host_, id_);
      extended = extension_ != nullptr;
    }
  }

  // Last, so that whoever sees the model also sees what follows from it.
  serial::Device::SetDeviceBasic(std::move(basic));
  if (extended && extended_) extended_(*this);
}

Status Device::Enable(const Context& context) {
  Extension* extension = GetExtension();
  return extension != nullptr ? extension->Enable(context) : Status();
}

Status Device::Disable(const Context& context) {
  Extension* extension = GetExtension();
  return extension != nullptr ? extension->Disable(context) : Status();
}

serial::Actions Device::GetActions() {
  Extension* extension = GetExtension();
  return extension != nullptr ? extension->GetActions() : serial::Actions();
}

void Device::Retire() {
  {
    const std::lock_guard lock(mutex_);
    retired_ = true;
  }
  if (Extension* extension = GetExtension()) extension->Close();
}

Extension* Device::GetExtension() const {
  const std::lock_guard lock(mutex_);
  return extension_.get();
}

}  // namespace velmor::zigbee
