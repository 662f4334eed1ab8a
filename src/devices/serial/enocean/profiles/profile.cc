#include "devices/serial/enocean/profiles/profile.h"

namespace velmor::enocean {
namespace {

constexpr char kEepProperty[] = "EEP Number";
constexpr char kGpProperty[] = "GP String";

}  // namespace

std::string ProfileName(const DeviceProfile& profile) {
  if (const auto* generic = std::get_if<gp::Profile>(&profile)) return generic->Signature();
  return std::get<eep::Profile>(profile).HexNumber();
}

std::string_view ProfileType(const DeviceProfile& profile) {
  return std::holds_alternative<gp::Profile>(profile) ? kGpType : kEepType;
}

std::string ProfileDescription(const DeviceProfile& profile) {
  if (std::holds_alternative<gp::Profile>(profile)) return std::string(kGpType);
  return fmt::format("{} {}", kEepType, ProfileName(profile));
}

devices::DeviceProperty PropertyForProfile(const DeviceProfile& profile) {
  if (const auto* generic = std::get_if<gp::Profile>(&profile)) {
    return {.name = kGpProperty, .value = gp::Serialize(*generic), .hidden = true};
  }
  return {.name = kEepProperty, .value = ProfileName(profile), .hidden = true};
}

std::optional<DeviceProfile> ProfileFromProperties(
    std::span<const devices::DeviceProperty> properties) {
  for (const devices::DeviceProperty& property : properties) {
    if (property.name == kEepProperty) return ToOptional(eep::ProfileByName(property.value));
    if (property.name == kGpProperty) return ToOptional(gp::Deserialize(property.value));
  }
  return std::nullopt;
}

}  // namespace velmor::enocean
