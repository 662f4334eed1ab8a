// Deploys, exports and removes inference models, and keeps the data kinds and the video manager in
// step with them.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/control/datakinds/data_kind_cache.h"
#include "services/control/managers/managers.h"
#include "services/control/models/model_folder.h"

namespace velmor::control {

// All methods may be called from any thread. A failure to deploy changes nothing; a video manager
// that does not answer makes nothing fail.
class ModelService {
 public:
  // All three must outlive the service.
  ModelService(ModelFolder& folder, DataKindCache& data_kinds, const VideoClient& video)
      : folder_(folder), data_kinds_(data_kinds), video_(video) {}

  Result<std::vector<ModelSummary>> GetModels() const;
  Result<std::vector<DataKind>> GetModelDataKinds() const;

  // These fail as ModelFolder::Find() does when there is no such model.
  Result<Model> GetModel(std::string_view name) const { return folder_.Find(name); }
  Result<ModelProperty> GetModelProperty(std::string_view name) const;
  Status RemoveModel(std::string_view name) const;

  // A package of the model as "<name>.zip", read-only. Exports of a model share one package
  // while its files stay as they are: it goes when the model has changed and the last holder has
  // let it go, and a reader that has it open reads it to its end.
  struct Exported {
    TemporaryFolder folder;
    std::string path;
    std::string fingerprint;
  };
  Result<std::shared_ptr<const Exported>> ExportModel(std::string_view name) const;

  // Both give the model under the name that ModelFolder::Install() chose.
  Result<Model> SaveAndDeployModel(const std::string& name, Reader& package) const;
  Result<Model> DownloadAndDeployModel(const Context& context, std::string_view name,
                                       const std::string& url) const;

 private:
  Result<StagedPackage> Download(const Context& context, const std::string& url) const;
  Result<Model> DeployModel(const StagedPackage& package, std::string_view name) const;

  ModelFolder& folder_;
  DataKindCache& data_kinds_;
  const VideoClient& video_;

  mutable std::mutex exports_mutex_;  // Guards the exports, and is held while one is packed.
  mutable std::map<std::string, std::shared_ptr<const Exported>, std::less<>> exports_;
};

}  // namespace velmor::control
