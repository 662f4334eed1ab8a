#include "services/control/models/model_service.h"

#include "base/path.h"
#include "platform/installation/paths.h"
#include "platform/log/log.h"
#include "platform/models/package.h"
#include "platform/proxy/proxy_config.h"

namespace velmor::control {
namespace {

constexpr Duration kDownloadTimeout = 1200s;
constexpr Duration kHandshakeTimeout = 5s;

// What follows a change of the folder must happen even if the client has gone meanwhile.
const Context kUncancelled;

// The administration service offers packages at "https://localhost", a name that its certificate
// need not hold. That certificate can be replaced at any time, so each download has its own client,
// and it is read only as a regular file, so that a pipe at its name holds no download.
http::Client NewDownloadClient() {
  const std::string certificate_file = installation::AdministrationCertificateFile();
  return http::Client(
      {.loopback_certificate =
           ReadRegularFile(certificate_file, installation::kLargestSharedSettingsFile).value_or(""),
       .proxy = GlobalProxy(),
       .timeout = kDownloadTimeout,
       .handshake_timeout = kHandshakeTimeout});
}

// The address for the log: its user and its query may be secrets.
std::string WithoutSecrets(std::string_view text) {
  const net::Url url = net::Url::Parse(text).value_or(net::Url());
  return net::Url{.scheme = url.scheme, .host = url.host, .raw_path = url.raw_path}.ToString();
}

Result<ModelService::Exported> PackModel(const Model& model, std::string fingerprint) {
  TemporaryFolder folder = TRY(TemporaryFolder::Create("model-zip-"), "create tmp dir");
  std::string path = folder.Path(model.name + ".zip");
  TRY(model.MakeZip(path));
  return ModelService::Exported{
      .folder = std::move(folder), .path = std::move(path), .fingerprint = std::move(fingerprint)};
}

bool IsCameraKind(const DataKind& kind) { return kind.device_type == "Camera"; }

}  // namespace

Result<std::vector<ModelSummary>> ModelService::GetModels() const {
  const Result<std::vector<Model>> models = folder_.List();
  if (!models) return Error("fail to retrieve model names");

  std::vector<ModelSummary> summaries;
  for (const Model& model : *models) summaries.push_back(model.Summarize());
  return summaries;
}

Result<std::vector<DataKind>> ModelService::GetModelDataKinds() const {
  const Result<std::vector<Model>> models = folder_.List();
  if (!models) return Error("fail to retrieve model datakinds");

  std::vector<DataKind> kinds;
  for (const Model& model : *models) {
    const Result<ModelProperty> property = model.ReadProperty();
    if (property && !property->data_kind.id.empty()) kinds.push_back(property->data_kind);
  }
  return kinds;
}

Result<ModelProperty> ModelService::GetModelProperty(std::string_view name) const {
  const Result<ModelProperty> property = TRY(GetModel(name)).ReadProperty();
  return property ? property : Errorf("fail to retrieve model {} property", name);
}

Status ModelService::RemoveModel(std::string_view name) const {
  if (const Status deleted = folder_.Delete(TRY(GetModel(name))); !deleted) {
    log::Error("Failed to remove model {}: {}", name, deleted.error());
    return deleted.error().Wrap("failed to remove model {}", name);
  }

  {
    const std::lock_guard lock(exports_mutex_);
    if (const auto found = exports_.find(name); found != exports_.end()) exports_.erase(found);
  }
  // The model is gone either way.
  data_kinds_.PurgeDataKindCaches(kUncancelled, IsCameraKind).Ignore();
  data_kinds_.LoadDataKindsFrom(kUncancelled, video_);
  return {};
}

Result<std::shared_ptr<const ModelService::Exported>> ModelService::ExportModel(
    std::string_view name) const {
  const Model model = TRY(GetModel(name));
  // Each export had packed a copy of its own, held while its client read: six clients that read
  // nothing held six copies.
  const std::lock_guard lock(exports_mutex_);
  Result<std::string> fingerprint = model.Fingerprint();
  const auto found = exports_.find(name);
  if (fingerprint && found != exports_.end() && found->second->fingerprint == *fingerprint) {
    return found->second;
  }
  if (found != exports_.end()) exports_.erase(found);
  Result<Exported> packed = fingerprint ? PackModel(model, *std::move(fingerprint))
                                        : Result<Exported>(fingerprint.error());
  if (!packed) {
    log::Error("Failed to export model {}: pack model: {}", name, packed.error());
    return packed.error().Wrap("failed to export model {}: pack model", name);
  }
  auto shared = std::make_shared<const Exported>(*std::move(packed));
  exports_.emplace(std::string(name), shared);
  return shared;
}

Result<Model> ModelService::SaveAndDeployModel(const std::string& name, Reader& package) const {
  TRY(ModelFolder::CheckName(name));
  const Result<StagedPackage> staged = folder_.Stage(name + ".zip", package);
  if (staged) return DeployModel(*staged, name);
  log::Error("Failed to save model {}: {}", name, staged.error());
  return staged.error().Wrap("failed to save model {}", name);
}

Result<Model> ModelService::DownloadAndDeployModel(const Context& context, std::string_view name,
                                                   const std::string& url) const {
  TRY(ModelFolder::CheckName(name));
  const Result<StagedPackage> staged = Download(context, url);
  if (staged) return DeployModel(*staged, name);
  log::Error("Failed to download model from {}: {}", WithoutSecrets(url), staged.error());
  return staged.error().Wrap("failed to download model");
}

Result<StagedPackage> ModelService::Download(const Context& context, const std::string& url) const {
  const std::string base_name = BaseName(TRY(net::Url::Parse(url)).Path());
  std::optional<StagedPackage> staged;
  TRY(models::Download(context, NewDownloadClient(), url, [&](Reader& body) -> Status {
    staged = TRY(folder_.Stage(base_name + ".zip", body));
    return {};
  }));
  return std::move(*staged);
}

Result<Model> ModelService::DeployModel(const StagedPackage& package, std::string_view name) const {
  const Result<InstalledModel> installed = folder_.Install(package, name);
  if (!installed) {
    const std::string archive = JoinPath(folder_.Path(), package.archive_name);
    log::Error("Failed to deploy model from {}: unpack model: {}", archive, installed.error());
    return installed.error().Wrap("failed to deploy model {}: unpack model", archive);
  }

  // The kind of a model that was replaced may have had any name.
  const Model& model = installed->model;
  const Status purged = data_kinds_.PurgeDataKindCaches(kUncancelled, [&](const DataKind& kind) {
    return kind.name == model.name || (installed->replaced && IsCameraKind(kind));
  });
  if (!purged) log::Warn("Unable to purge model {} datakind cache: {}", model.name, purged.error());
  data_kinds_.LoadDataKindsFrom(kUncancelled, video_);

  // A video manager that is not running has no loaded copy to drop.
  video_.PostEvent(kUncancelled, VideoEvent::ModelUpdated(model.name)).Ignore();
  return model;
}

}  // namespace velmor::control
