/*
 * Answers questions about models, and changes them, by working on one folder on disk. Settings are
 * read by way of ModelPath, which checks the name before joining it, and then go to the parser and
 * on to the default post-processing. Nothing is cached, so a listing and a later read by name may
 * see different states of the disk.
 */
#include "devices/video/inference/model_component.h"

#include "base/file.h"
#include "base/path.h"
#include "base/save_stream.h"
#include "base/text.h"
#include "platform/models/model_folder.h"
#include "platform/models/package.h"

namespace velmor::inference {
namespace {

// Models can be hundreds of megabytes on a slow line.
constexpr Duration kDownloadTimeout = 1200s;

}  // namespace

Result<InferenceProperty> GetSettingsAt(std::string_view folder) {
  const std::string path = JoinPath(folder, kSettingsFile);
  // Only a missing file is reported here, as "checks settings.config: ..."; any other Stat failure
  // falls through to the read below, which gives its own error.
  if (const Result<FileInfo> info = Stat(path); !info && info.error().Is(kErrNotFound)) {
    return info.error().Wrap("checks {}", kSettingsFile);
  }
  const std::string text = TRY(models::ReadSettingsFile(folder), "open {}", kSettingsFile);
  InferenceProperty property = TRY(ParseSettings(text));
  // The model's files are named after it.
  if (!IsPlainName(property.key_name) || Contains(property.key_name, '\\')) {
    return Errorf("invalid KeyName {}", Quote(property.key_name));
  }
  return property;
}

Result<std::vector<std::string>> ModelComponent::AvailableModelNames() const {
  std::vector<std::string> names;
  for (FolderEntry& entry : TRY(models::ListModelFolders(model_folder_))) {
    names.push_back(std::move(entry.name));
  }
  return names;
}

Result<std::vector<ModelSummary>> ModelComponent::AvailableModels() const {
  std::vector<ModelSummary> models;
  for (std::string& name : TRY(AvailableModelNames())) models.push_back({std::move(name)});
  return models;
}

Result<std::optional<ModelSummary>> ModelComponent::Model(std::string_view name) const {
  for (std::string& known : TRY(AvailableModelNames())) {
    // The comparison is exact, so "C" does not find "c" even where the file system ignores case,
    // and a name such as "../a" is merely not found.
    if (known == name) return std::make_optional(ModelSummary{std::move(known)});
  }
  return std::optional<ModelSummary>();
}

Result<std::string> ModelComponent::ModelPath(std::string_view name) const {
  // Only the name is checked, not whether such a folder exists, so the path may lead nowhere.
  TRY(models::CheckModelName(name));
  return JoinPath(model_folder_, name);
}

Result<InferenceProperty> ModelComponent::ModelProperty(std::string_view name) const {
  const std::string folder = TRY(ModelPath(name));
  return ParseInferenceProperty(TRY(models::ReadSettingsFile(folder)));
}

Result<std::vector<devices::DataKind>> ModelComponent::DataKinds() const {
  std::vector<devices::DataKind> kinds;
  for (const std::string& name : TRY(AvailableModelNames())) {
    Result<InferenceProperty> property = ModelProperty(name);
    // A model with unreadable settings or an empty id is passed over and does not hide the others.
    // Two models with the same id give two entries.
    if (property && !property->data_kind.id.empty()) kinds.push_back(property->data_kind);
  }
  return kinds;
}

Result<PostProcessing> ModelComponent::GetFilterAndTransformOfModel(std::string_view name) const {
  return DefaultPostProcessing(TRY(ModelProperty(name)));
}

Result<std::string> ModelComponent::DownloadModel(const Context& context,
                                                  std::string_view url) const {
  // A URL that gives no usable file name fails here, before any request is sent.
  const std::string path = JoinPath(model_folder_, TRY(models::DownloadName(url)));
  const http::Client client({.timeout = kDownloadTimeout});
  TRY(models::Download(context, client, url,
                       [&path](Reader& body) { return SaveStream(path, body); }));
  return path;
}

Status ModelComponent::InstallModel(std::string_view archive) const {
  return models::InstallModel(archive, model_folder_);
}

Status ModelComponent::UninstallModel(std::string_view name) const {
  return models::UninstallModel(model_folder_, name);
}

}  // namespace velmor::inference
