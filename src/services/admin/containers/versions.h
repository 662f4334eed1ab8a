// The versions of the hub software: those that can be installed, bounded by what the maker's
// download server has published, and those that are installed now.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/containers/containers.h"
#include "services/admin/managers/control_manager.h"

namespace velmor::admin {

// Compares two versions part by part at ".", as decimal numbers, as far as the shorter one goes:
// "6.1" equals "6.1.3". Gives -1, 0 or 1; fails for a part that is no decimal number.
Result<int> Vercmp(std::string_view a, std::string_view b);

// What the download server has published.
struct LatestReleases {
  std::string coord_min_ver = "6.1";
  std::string loomix_min_ver = "6.1";
  std::optional<std::string> coord_max_ver;
  std::optional<std::string> loomix_max_ver;
};

// How long the fetch of the release file, a few lines, may take as a whole.
inline constexpr Duration kReleaseFileTimeout = std::chrono::seconds(30);

// The latest releases from the release file of the hub model at LOOMIX_RELEASE_URL, the download
// server's address. Without a server, or when it cannot be reached or read within `timeout`, the
// failure is logged and there are no maximums. The hub's proxy settings do not apply.
LatestReleases GetLatestReleases(const Context& context, bool x64_hub,
                                 Duration timeout = kReleaseFileTimeout);

struct VersionBounds {
  bool with_development = false;  // Then no bound applies.
  std::string minimum;
  std::optional<std::string> maximum;
};

// The versions that the script "loomix_image_version.sh" offers, within the bounds, and with
// "-dev" after each development version; in descending order of their texts. Empty while the
// containers are not set up. Fails when the script fails, or a version is no dotted number.
Result<std::vector<std::string>> ListLoomixVersions(const Context& context,
                                                    HubContainers& containers,
                                                    const VersionBounds& bounds);

struct LoomixVersions {
  std::string loomix_ver;
  std::string coord_ver;
  std::string zigbee_ver;
  std::string platform_os;
};

// The versions installed now, as the control manager tells them; with `zigbee` also the
// dongle's. Fails when the control manager does.
Result<LoomixVersions> ListCurrentVersions(const Context& context,
                                           const ControlManagerClient& control, bool zigbee);

}  // namespace velmor::admin
