#include "devices/serial/enocean/profiles/profile.h"

#include <algorithm>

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
    std::span<const devices::DeviceProperty> properties, std::optional<std::string_view> type) {
  const auto is_profile = [](const devices::DeviceProperty& property) {
    return property.name == kEepProperty || property.name == kGpProperty;
  };
  const std::string_view preferred = type == kGpType ? kGpProperty : kEepProperty;
  auto found = type ? std::ranges::find(properties, preferred, &devices::DeviceProperty::name)
                    : properties.end();
  if (found == properties.end()) found = std::ranges::find_if(properties, is_profile);
  if (found == properties.end()) return std::nullopt;

  if (found->name == kEepProperty) return ToOptional(eep::ProfileByName(found->value));
  return ToOptional(gp::Deserialize(found->value));
}

}  // namespace velmor::enocean
