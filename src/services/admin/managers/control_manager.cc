#include "services/admin/managers/control_manager.h"

#include "net/path_segment.h"
#include "platform/installation/services.h"
#include "services/admin/managers/http_client_factory.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The control manager's error body.
struct LoomixErrResponse {
  std::string error;
  std::string detail;

  static constexpr auto kFields = Fields(Field("error", &LoomixErrResponse::error),
                                         Field("detail", &LoomixErrResponse::detail));
};

struct ModelPackage {
  std::string url;

  static constexpr auto kFields = Fields(Field("Url", &ModelPackage::url));
};

}  // namespace

std::string LoomixInferenceModel::NameWithVersion() const {
  return version <= 1 ? name : fmt::format("{}.{}", name, version);
}

std::string ZigbeeVersionString(const ZigbeeInfo& dongles) {
  if (dongles.empty() || dongles.front().version.minor == 0) return {};
  const ZigbeeVersion& version = dongles.front().version;
  return fmt::format("{}.{}.{}.{}", version.major, version.minor, version.patch,
                     version.pre_release);
}

double FreeSpaceInMegabytes(const LoomixDiskInfo& disk) {
  const std::string_view unit = disk.free_space_unit;
  if (unit == "MB") return disk.free_space;
  if (unit == "GB") return disk.free_space * 1024;
  if (unit == "TB") return disk.free_space * 1048576;
  if (unit == "PB") return disk.free_space * 1073741824;
  if (unit == "KB") return disk.free_space / 1024;
  return disk.free_space / 1048576;
}

Result<ControlManagerClient> ControlManagerClient::Make() {
  const installation::Service& service = installation::kControlManager;
  // Each call asks for a little information, or one small change; a control manager that does not
  // answer within a minute would otherwise hold its caller, a minute's job among them, for ever.
  http::Client client =
      TRY(GetHTTPClient({.trust_platform_cert = true, .timeout = std::chrono::minutes(1)}));
  return ControlManagerClient(std::move(client),
                              fmt::format("https://{}:{}", service.Host(), service.Port()));
}

Result<std::string> ControlManagerClient::CallLoomixAPI(
    const Context& context, std::string_view method, std::string_view path, std::string body,
    std::optional<Duration> reply_timeout) const {
  http::ClientRequest request{.method = std::string(method),
                              .url = base_url_ + std::string(path),
                              .reply_timeout = reply_timeout};
  if (!body.empty()) request.body = http::RequestBody(std::move(body));
  http::Reply reply = TRY(client_.Fetch(context, request));
  if (reply.status == http::kOk) return std::move(reply.body);

  std::string message = fmt::format("{} failed, {}", path, reply.StatusText());
  if (const Result<LoomixErrResponse> failure = json::Decode<LoomixErrResponse>(reply.body)) {
    if (!failure->error.empty()) message += ", " + failure->error;
    if (!failure->detail.empty()) message += ", " + failure->detail;
  }
  return Error(message);
}

template <typename T>
Result<T> ControlManagerClient::Get(const Context& context, std::string_view path) const {
  const std::string body = TRY(CallLoomixAPI(context, "GET", path));
  return json::Decode<T>(body);
}

Result<LoomixInfo> ControlManagerClient::GetLoomixInfo(const Context& context) const {
  return Get<LoomixInfo>(context, "/api/loomixinfo/base");
}

Result<LoomixDiskInfo> ControlManagerClient::GetLoomixDiskInfo(const Context& context) const {
  return Get<LoomixDiskInfo>(context, "/api/loomixinfo/disk");
}

Result<LoomixCoordStatus> ControlManagerClient::GetLoomixCoordStatus(const Context& context) const {
  return Get<LoomixCoordStatus>(context, "/api/loomixinfo/coordStatus");
}

Result<std::vector<LoomixInferenceModel>> ControlManagerClient::ListInferenceModels(
    const Context& context) const {
  return Get<std::vector<LoomixInferenceModel>>(context, "/api/inference/models");
}

Status ControlManagerClient::SetModelDeployed(const Context& context, bool deployed,
                                              std::string_view model, std::string_view url) const {
  // The name is one segment of the path, whatever it holds.
  const std::string path = "/api/inference/models/" + TRY(net::EscapeIdentifier(model));
  if (!deployed) {
    TRY(CallLoomixAPI(context, "DELETE", path));
    return {};
  }
  const std::string body = TRY(json::Encode(ModelPackage{.url = std::string(url)}));
  // The control manager answers once it has downloaded the package, which it gives 20 minutes.
  TRY(CallLoomixAPI(context, "PUT", path, body, std::chrono::minutes(21)));
  return {};
}

Result<ZigbeeInfo> ControlManagerClient::GetZigbeeInfo(const Context& context) const {
  return Get<ZigbeeInfo>(context, "/api/zigbee/dongles");
}

Result<double> ControlManagerClient::DiskFree(const Context& context) const {
  return FreeSpaceInMegabytes(TRY(GetLoomixDiskInfo(context)));
}

}  // namespace velmor::admin
