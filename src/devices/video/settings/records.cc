#include "devices/video/settings/records.h"

namespace velmor::video {

CameraProperty CameraProperty::Make(std::string name, std::string display_name, std::string value,
                                    PropertyType property_type, DisplayType display_type) {
  CameraProperty property;
  property.name = std::move(name);
  property.display_name = {{.value = std::move(display_name)}};
  property.value = std::move(value);
  property.property_type = property_type;
  property.display_type = display_type;
  return property;
}

CaptureOptions CaptureOptions::ApplyFallback(const CaptureOptions& fallback) const {
  return {use_profile.empty() ? fallback.use_profile : use_profile,
          use_userinfo ? use_userinfo : fallback.use_userinfo};
}

}  // namespace velmor::video
