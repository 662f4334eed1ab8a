// The video manager's view of the model folder. It keeps nothing but the folder's path: every call
// reads the disk again, so a model deployed meanwhile is seen at the next call.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "devices/common/data_kind.h"
#include "devices/video/inference/settings.h"
#include "value/record.h"

namespace velmor::inference {

struct ModelSummary {
  std::string name;  // The model directory's.

  bool operator==(const ModelSummary&) const = default;
  static constexpr auto kFields = Fields(Field("Name", &ModelSummary::name));
};

// The settings of the model directory `folder` as the loader reads them. A "KeyName" that is not
// a plain file name is refused, since the model's files are named after it.
Result<InferenceProperty> GetSettingsAt(std::string_view folder);

// Safe to use from any thread. Names are checked before any file is touched.
class ModelComponent {
 public:
  explicit ModelComponent(std::string model_folder) : model_folder_(std::move(model_folder)) {}

  // In byte order.
  Result<std::vector<std::string>> AvailableModelNames() const;
  Result<std::vector<ModelSummary>> AvailableModels() const;

  // None when the folder has no model of exactly that name.
  Result<std::optional<ModelSummary>> Model(std::string_view name) const;

  Result<std::string> ModelPath(std::string_view name) const;

  // The whole settings file, which must hold one JSON object.
  Result<InferenceProperty> ModelProperty(std::string_view name) const;

  // The data kinds of the models whose settings can be read and name an id.
  Result<std::vector<devices::DataKind>> DataKinds() const;

  Result<PostProcessing> GetFilterAndTransformOfModel(std::string_view name) const;

  // Fetches a model's archive into the model folder, under the last element of the URL's path and
  // in place of a file of that name, and gives its path. A download may take 20 minutes.
  Result<std::string> DownloadModel(const Context& context, std::string_view url) const;

  // Unpacks an archive into the model folder and removes it; one that fails to unpack stays.
  Status InstallModel(std::string_view archive) const;

  // Removes the model's folder with everything in it; a model that is not there is no failure.
  Status UninstallModel(std::string_view name) const;

 private:
  std::string model_folder_;
};

}  // namespace velmor::inference
