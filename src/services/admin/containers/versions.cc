#include "services/admin/containers/versions.h"

#include <algorithm>

#include "base/environment.h"
#include "base/lines.h"
#include "base/numbers.h"
#include "base/text.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"

namespace velmor::admin {
namespace {

// The versions in the script's output: of each line that holds `:"` and a later `"`, the text
// between the first `:"` and the last `"`.
std::vector<std::string> ParseVersionLines(std::string_view output) {
  std::vector<std::string> versions;
  for (const std::string_view line : SplitLines(output).lines) {
    const size_t start = line.find(":\"");
    if (start == std::string_view::npos) continue;
    const size_t end = line.rfind('"');
    if (end <= start + 1) continue;
    versions.emplace_back(line.substr(start + 2, end - start - 2));
  }
  return versions;
}

Result<std::vector<std::string>> RunVersionScript(const Context& context, bool development) {
  HostCommandResult listed = HostCommandOutput(
      context,
      ProgramScript("loomix_image_version.sh",
                    development ? std::vector<std::string>{"-dev"} : std::vector<std::string>{}));
  if (!listed.status) return listed.status.error().Wrap("loomix_image_version.sh");
  return ParseVersionLines(listed.output);
}

}  // namespace

Result<int> Vercmp(std::string_view a, std::string_view b) {
  const std::vector<std::string> left = Split(a, ".");
  const std::vector<std::string> right = Split(b, ".");
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const auto one = ParseInt<int64_t>(left[i]);
    const auto other = ParseInt<int64_t>(right[i]);
    if (!one || !other) {
      return Errorf("invalid version part {} or {}", Quote(left[i]), Quote(right[i]));
    }
    if (*one != *other) return *one < *other ? -1 : 1;
  }
  return 0;
}

LatestReleases GetLatestReleases(const Context& context, bool x64_hub, Duration timeout) {
  LatestReleases releases;
  const std::string server(TrimSuffix(GetEnvironment("LOOMIX_RELEASE_URL"), "/"));
  const std::string path = x64_hub ? "/release/velmorhubx64/latestrelease.txt"
                                   : "/release/velmor6amd64/latestrelease.txt";
  Result<http::StreamedReply> fetched = [&]() -> Result<http::StreamedReply> {
    if (server.empty()) return Error("no download server is set (LOOMIX_RELEASE_URL)");
    // A server that never answers would hold the version list, and its caller, for ever.
    const http::Client client = TRY(GetHTTPClient({.timeout = timeout}));
    return client.Send(context, {.url = server + path});
  }();
  if (!fetched) {
    ServiceLog()->Print(fmt::format("fail to get latestrelease.txt, {}", fetched.error()));
    return releases;
  }
  const Result<http::Reply> read = std::move(*fetched).Collect();
  if (!read) {
    ServiceLog()->Print(fmt::format("fail to read latestrelease.txt, {}", read.error()));
    return releases;
  }
  // The status is not looked at: a body without such lines sets nothing.
  for (const std::string_view line : SplitLines(read->body).lines) {
    const std::vector<std::string> parts = Split(line, "-");
    if (parts.size() < 2) continue;
    if (parts[0] == "loomix") releases.loomix_max_ver = parts[1];
    if (parts[0] == "coordinator") releases.coord_max_ver = parts[1];
  }
  return releases;
}

Result<std::vector<std::string>> ListLoomixVersions(const Context& context,
                                                    HubContainers& containers,
                                                    const VersionBounds& bounds) {
  if (!containers.DockerInitialized()) return std::vector<std::string>();
  std::vector<std::string> versions = TRY(RunVersionScript(context, false));
  if (bounds.with_development) {
    for (std::string& version : TRY(RunVersionScript(context, true))) {
      versions.push_back(version + "-dev");
    }
  } else {
    std::vector<std::string> kept;
    for (std::string& version : versions) {
      if (TRY(Vercmp(version, bounds.minimum)) < 0) continue;
      if (bounds.maximum && TRY(Vercmp(version, *bounds.maximum)) > 0) continue;
      kept.push_back(std::move(version));
    }
    versions = std::move(kept);
  }
  std::sort(versions.begin(), versions.end(), std::greater<>());
  return versions;
}

Result<LoomixVersions> ListCurrentVersions(const Context& context,
                                           const ControlManagerClient& control, bool zigbee) {
  const LoomixInfo info = TRY(control.GetLoomixInfo(context));
  LoomixVersions versions{.loomix_ver = info.loomix_version,
                          .coord_ver = info.loomix_version,
                          .platform_os = info.platform_os};
  if (zigbee) versions.zigbee_ver = ZigbeeVersionString(TRY(control.GetZigbeeInfo(context)));
  return versions;
}

}  // namespace velmor::admin
