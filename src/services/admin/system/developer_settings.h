// The developer settings of the hub: the service's debug run mode and the offer of development
// images, both environment lines of the service's own systemd unit, and the diagnostics job of the
// host's crontab. They live only in those files and take effect at the host's next start.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/record.h"

namespace velmor::admin {

// The unit's environment variables that carry the settings.
inline constexpr std::string_view kRunModeVariable = "RESOLAN_MODE";
inline constexpr std::string_view kDevelopImagesVariable = "INCLUDE_DEVELOP_IMAGES";

struct DeveloperSettings {
  bool use_debug_log = false;
  bool use_dev_images = false;
  bool use_diag_log = false;

  static constexpr auto kFields = Fields(Field("useDebugLog", &DeveloperSettings::use_debug_log),
                                         Field("useDevImages", &DeveloperSettings::use_dev_images),
                                         Field("useDiagLog", &DeveloperSettings::use_diag_log));
};

// The service's unit file: "velmorresolan.service" on a coordinator server and on an x64 hub,
// "resolanhub.service" on any other hub.
std::string UnitFilePath(bool on_hub, bool on_hub_x64);

// Reads the two unit settings from the unit's "Service" section into `settings`.
void ReadUnitSettings(std::string_view unit, DeveloperSettings& settings);

// The unit's lines, trimmed, with the values of the two settings' environment lines of its
// "Service" section replaced. A unit without those lines gets none. Tells whether anything changed.
bool EditUnitLines(std::vector<std::string>& lines, const DeveloperSettings& settings);

// What the files say; a file that cannot be read leaves its settings off.
DeveloperSettings GetDeveloperSettings(std::string_view unit_file);

// Rewrites the unit file, then switches the diagnostics job. Gives the first failure; a unit file
// that cannot be read or replaced fails before the crontab is touched.
Status UpdateDeveloperSettings(std::string_view unit_file, const DeveloperSettings& settings);

}  // namespace velmor::admin
