#include "base/host_name.h"
#include "base/process.h"
#include "base/recent_value.h"
#include "base/time_layout.h"
#include "platform/installation/version.h"
#include "platform/rest/body_bounds.h"
#include "services/control/host/host.h"
#include "services/control/information/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

// Of an uploaded picture, this much is held in memory, and the rest in a temporary file.
constexpr size_t kPictureMemoryLimit = 10 << 20;

struct LoomixInfo {
  std::string server_id;
  std::string os{installation::kRunningOs};
  std::string architecture = "x86_64";
  std::string platform_version;
  std::string version{installation::BuildVersion()};
  std::string host_name;
  std::vector<InterfaceAddresses> addresses;
  std::string zone_name;
  std::string zone_offset;

  static constexpr auto kFields = Fields(
      Field("ServerId", &LoomixInfo::server_id), Field("PlatformOS", &LoomixInfo::os),
      Field("PlatformArchitecture", &LoomixInfo::architecture),
      Field("PlatformVersion", &LoomixInfo::platform_version),
      Field("LoomixVersion", &LoomixInfo::version), Field("Hostname", &LoomixInfo::host_name),
      Field("Addresses", &LoomixInfo::addresses), Field("TimeZoneName", &LoomixInfo::zone_name),
      Field("TimeZoneOffset", &LoomixInfo::zone_offset));
};

// The host's release and kernel stay as they are while the manager runs. Finding them starts two
// host programs, which anyone who may ask for the hub's information would otherwise start anew at
// each asking.
const std::string& HostPlatformVersion() {
  static const std::string version = PlatformVersion();
  return version;
}

LoomixInfo RetrieveBaseInfo(std::string server_id) {
  const Time now = Time::Now();
  return {.server_id = std::move(server_id),
          .platform_version = HostPlatformVersion(),
          .host_name = HostName(),
          .addresses = GetLocalIpAddresses(),
          .zone_name = now.Abbreviation(),
          .zone_offset = FormatTime(now, "-07:00")};
}

// Adding up a folder reads every file of it: the media folder may hold a camera's pictures of many
// days, and anybody may ask for the report. One walk serves all who ask within this time.
constexpr Duration kFolderSizesFreshness = std::chrono::seconds(10);

struct FolderSizes {
  uint64_t log = 0;
  uint64_t media = 0;
};

// Three members for each size: the number, its unit, and both as a text. The free space is read
// afresh each time, as a backup asks for it before it writes.
Object RetrieveDiskInfo(const Configuration& config, RecentValue<FolderSizes>& folders) {
  Object members;
  const auto add = [&members](const std::string& name, const char* number_suffix, uint64_t bytes) {
    const SizeInfo size = GetSizeInfo(bytes);
    members[name + number_suffix] = size.size;
    members[name + "Unit"] = size.unit;
    members[name + "FormattedString"] = size.formatted;
  };

  const DiskUsage root = RootFolderDiskUsage().value_or(DiskUsage());
  add("FreeSpace", "", root.free);
  add("TotalSpace", "", root.total);
  const FolderSizes sizes = folders.Get();
  add("LogFolder", "Size", sizes.log);
  add("MediaFolder", "Size", sizes.media);
  add("SensorData", "Size", FileSize(config.SensorDataDbPath()));
  return members;
}

}  // namespace

void AddHubInformationRoutes(const http::Router& api, const Configuration& config,
                             const SettingsFile& settings, const StatusSources& status) {
  http::Router routes = api.Group("/loomixinfo");

  routes.Get("/base", [&settings](http::Request&) {
    return JsonReply(RetrieveBaseInfo(settings.Get().server_id));
  });
  routes.Get("/uuid", [&settings](http::Request&) { return JsonReply(settings.Get().server_id); });
  auto folders = std::make_shared<RecentValue<FolderSizes>>(kFolderSizesFreshness, [&config] {
    return FolderSizes{.log = FolderSize(config.log.path), .media = FolderSize(config.media.path)};
  });
  routes.Get("/disk", [&config, folders](http::Request&) {
    return JsonReply(RetrieveDiskInfo(config, *folders));
  });
  routes.Get("/coordStatus", [&status](http::Request& request) {
    return JsonReply(status.CreateStatus(request.GetContext()));
  });
}

void AddHubImageRoutes(const http::Router& api, const SettingsFile& settings, ImageStore& images) {
  http::Router routes = api.Group("/loomixinfo/image");

  routes.Get("", [&settings, &images](http::Request& request) -> Result<http::Response> {
    const Result<std::string> path = images.GetImageFilePath(settings.Get().server_id);
    if (!path) return ResourceNotFound("image");
    return AttachmentReply(request, *path);
  });

  routes.WithBodyLimit(kMaxHeldUploadBody)
      .Put("", [&settings, &images](http::Request& request) -> Result<http::Response> {
        TRY(images.SaveImage(settings.Get().server_id,
                             TRY(ReadUploadedFile(request, kPictureMemoryLimit))));
        return DoneReply();
      });

  routes.Delete("", [&settings, &images](http::Request&) -> Result<http::Response> {
    TRY(images.DeleteImage(settings.Get().server_id));
    return DoneReply();
  });
}

}  // namespace velmor::control
