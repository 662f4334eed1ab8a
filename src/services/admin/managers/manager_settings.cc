#include "services/admin/managers/manager_settings.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kIndent = " ";
constexpr std::string_view kContinuousScan = "ContinuousScanEnabled";

// These files lie in the managers' folders, which their managers write too: what lies at their
// names is read only when it is a regular file, and is replaced, never written through.
Result<std::string> ReadManagerFile(std::string_view path) {
  return ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile);
}

// The object of `content`, as `path` holds it now. A file that holds no JSON object belongs to its
// manager still, and is not written over; nor is one that cannot be read.
Result<Object> ParseObject(std::string_view path, std::string_view content) {
  Value parsed = TRY(json::Parse(TrimPrefix(content, utf8::kByteOrderMark), {.integers = true}),
                     "{} is not left as it is", path);
  if (!parsed.IsObject()) return Errorf("{} does not hold a JSON object", path);
  return parsed.Members();
}

std::string PathOr(std::string_view path, std::string fallback) {
  return path.empty() ? std::move(fallback) : std::string(path);
}

}  // namespace

Result<WCMConf> WCMConf::Load(std::string path) {
  if (path.empty()) path = WcmConfFilepath();
  installation::ControlManagerConfig config = TRY(installation::LoadControlManagerConfig(path));
  return WCMConf(std::move(config), std::move(path));
}

Status WCMConf::SaveTo(std::string_view path) {
  // The control manager rewrites this file too: the change is made to what the file holds at the
  // time of writing, in turn with it.
  TRY(ModifySharedFile(
      FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile,
      [&](const std::optional<std::string>& content) -> Result<std::string> {
        Object file = content ? TRY(ParseObject(path, *content)) : Object();
        const auto put = [](Object& object, const char* key, const std::string& value,
                            const std::string& saved) {
          if (value != saved || !object.contains(key)) object[key] = Value(value);
        };
        put(file, "ServerId", config_.server_id, saved_.server_id);
        // A file without "Coordinator" gets one; its other members stay.
        const Value* found = file.contains("Coordinator") ? &file["Coordinator"] : nullptr;
        Object coordinator = found != nullptr && found->IsObject() ? found->Members() : Object();
        put(coordinator, "Host", config_.coordinator.host, saved_.coordinator.host);
        put(coordinator, "Password", config_.coordinator.password, saved_.coordinator.password);
        file["Coordinator"] = Value(std::move(coordinator));
        return TRY(json::Encode(Value(std::move(file)), {.indent = kIndent}));
      }));
  saved_ = config_;
  return {};
}

Status WCMConf::UpdateRegisteredCoordinator(std::string_view host, std::string_view password,
                                            ServiceModes& modes,
                                            const ExternalAuthSwitch& external_auth) {
  if (password.empty()) return Error("password missing");
  std::string encrypted = TRY(installation::EncryptPassword(password));
  config_.coordinator.host = fmt::format("https://{}/", host);
  config_.coordinator.password = std::move(encrypted);
  TRY(Save());
  modes.SetMainCoordinator(std::string(host));
  return external_auth(true);
}

Status WCMConf::ClearRegisteredCoordinator(ServiceModes& modes,
                                           const ExternalAuthSwitch& external_auth) {
  config_.coordinator.host.clear();
  config_.coordinator.password.clear();
  TRY(Save());
  modes.SetMainCoordinator({});
  return external_auth(false);
}

Result<std::string> GetHubIDFromWCMConf() {
  const WCMConf conf = TRY(WCMConf::Load());
  if (conf.HubID().empty()) return Error("missing ServerID (HubID)");
  return conf.HubID();
}

namespace {

struct BLEManagerConfig {
  bool continuous_scan_enabled = false;

  static constexpr auto kFields =
      Fields(Field(kContinuousScan, &BLEManagerConfig::continuous_scan_enabled));
};

}  // namespace

Result<bool> ReadBLEConfFile(std::string_view path) {
  const std::string file = PathOr(path, BleConfFilepath());
  const std::string content = TRY(ReadManagerFile(file));
  const BLEManagerConfig config =
      TRY(json::Decode<BLEManagerConfig>(TrimPrefix(content, utf8::kByteOrderMark)));
  return config.continuous_scan_enabled;
}

Result<bool> SetBLEAdvertise(bool use, std::string_view path) {
  const std::string file = PathOr(path, BleConfFilepath());
  if (ReadBLEConfFile(file).value_or(false) == use) return false;
  // In turn with the Bluetooth manager, which merges its shipped keys into this file at its start.
  TRY(ModifySharedFile(FolderName(file), BaseName(file), installation::kLargestSharedSettingsFile,
                       [&](const std::optional<std::string>& content) -> Result<std::string> {
                         Object config = content ? TRY(ParseObject(file, *content)) : Object();
                         config[std::string(kContinuousScan)] = Value(use);
                         return TRY(json::Encode(Value(std::move(config)), {.indent = kIndent}));
                       }));
  return true;
}

}  // namespace velmor::admin
