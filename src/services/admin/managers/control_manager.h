// The client of the control manager's API: the hub's identity and version, its disk, the status
// that it reports to a coordinator, the deployed inference models and the Zigbee dongles. Only the
// fields listed here are read of its replies.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "net/http/client/client.h"
#include "services/admin/store/managed_hubs.h"
#include "value/record.h"

namespace velmor::admin {

struct LoomixAddress {
  std::string ipv4;
  std::string ipv6;

  static constexpr auto kFields =
      Fields(Field("IPv4", &LoomixAddress::ipv4), Field("IPv6", &LoomixAddress::ipv6));
};

// The hub's information; also the ".loomixInfo" entry of a backup, in this form.
struct LoomixInfo {
  std::string server_id;
  std::string platform_os;
  std::string loomix_version;
  std::string hostname;
  std::vector<LoomixAddress> addresses;
  std::string time_zone_name;
  std::string time_zone_offset;

  static constexpr auto kFields = Fields(
      Field("ServerId", &LoomixInfo::server_id), Field("PlatformOS", &LoomixInfo::platform_os),
      Field("LoomixVersion", &LoomixInfo::loomix_version), Field("Hostname", &LoomixInfo::hostname),
      Field("Addresses", &LoomixInfo::addresses),
      Field("TimeZoneName", &LoomixInfo::time_zone_name),
      Field("TimeZoneOffset", &LoomixInfo::time_zone_offset));
};

// Of the disk information only the free space is used.
struct LoomixDiskInfo {
  double free_space = 0;
  std::string free_space_unit;

  static constexpr auto kFields = Fields(Field("FreeSpace", &LoomixDiskInfo::free_space),
                                         Field("FreeSpaceUnit", &LoomixDiskInfo::free_space_unit));
};

// The hub's status as a coordinator keeps it, and as the control manager reports it.
using LoomixCoordStatus = coordinator::VssStatus;

struct LoomixInferenceModel {
  std::string name;
  int64_t version = 0;
  bool edge_tpu_support = false;

  // The name, and for a version above 1 "." and the version: "people.12".
  std::string NameWithVersion() const;

  static constexpr auto kFields = Fields(
      Field("Name", &LoomixInferenceModel::name), Field("Version", &LoomixInferenceModel::version),
      Field("EdgeTPUSupport", &LoomixInferenceModel::edge_tpu_support));
};

struct ZigbeeVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  int64_t pre_release = 0;

  static constexpr auto kFields = Fields(
      Field("Major", &ZigbeeVersion::major), Field("Minor", &ZigbeeVersion::minor),
      Field("Patch", &ZigbeeVersion::patch), Field("PreRelease", &ZigbeeVersion::pre_release));
};

struct ZigbeeDongle {
  std::string name;
  std::string device_id;
  ZigbeeVersion version;

  static constexpr auto kFields =
      Fields(Field("Name", &ZigbeeDongle::name), Field("DeviceId", &ZigbeeDongle::device_id),
             Field("Version", &ZigbeeDongle::version));
};

// The dongles; also the ".zigbeeInfo" entry of a backup, as JSON indented by one blank.
using ZigbeeInfo = std::vector<ZigbeeDongle>;

// The first dongle's version as "1.3.0.0"; empty without dongles, and when its minor number is 0,
// which the dongles report before their firmware is known.
std::string ZigbeeVersionString(const ZigbeeInfo& dongles);

// Free space in megabytes, by the unit of the disk information: "B" (and any unknown unit) is
// bytes, "KB", "MB", "GB", "TB" and "PB" steps of 1024.
double FreeSpaceInMegabytes(const LoomixDiskInfo& disk);

// Any number of threads may share a client. No call retries. A control manager that does not
// answer fails with the transport's error.
class ControlManagerClient {
 public:
  // The control manager of the service table, at "https://host:port", trusting the platform
  // certificate, with a minute for each call. Fails when the certificate cannot be read.
  static Result<ControlManagerClient> Make();

  ControlManagerClient(http::Client client, std::string base_url)
      : client_(std::move(client)), base_url_(std::move(base_url)) {}

  // Sends `body` as it is, without a content type, to the base URL followed by `path`, and gives
  // the body of a reply of status 200. Any other status fails with the path, " failed, ", the
  // status line ("404 Not Found"), and, from a body {"error", "detail"}, ", " and each of them that
  // is not empty. A `reply_timeout` replaces the client's limit for a call that takes long: it
  // bounds the wait for the head of the reply (http::ClientRequest::reply_timeout).
  Result<std::string> CallLoomixAPI(const Context& context, std::string_view method,
                                    std::string_view path, std::string body = {},
                                    std::optional<Duration> reply_timeout = std::nullopt) const;

  Result<LoomixInfo> GetLoomixInfo(const Context& context) const;
  Result<LoomixDiskInfo> GetLoomixDiskInfo(const Context& context) const;
  Result<LoomixCoordStatus> GetLoomixCoordStatus(const Context& context) const;
  Result<std::vector<LoomixInferenceModel>> ListInferenceModels(const Context& context) const;
  // Deploys the model from the package at `url`, or undeploys it. A deployment waits for the
  // control manager's download of the package, however long the client's limit.
  Status SetModelDeployed(const Context& context, bool deployed, std::string_view model,
                          std::string_view url) const;
  Result<ZigbeeInfo> GetZigbeeInfo(const Context& context) const;
  // The free space of the disk in megabytes.
  Result<double> DiskFree(const Context& context) const;

 private:
  template <typename T>
  Result<T> Get(const Context& context, std::string_view path) const;

  http::Client client_;
  std::string base_url_;
};

}  // namespace velmor::admin
