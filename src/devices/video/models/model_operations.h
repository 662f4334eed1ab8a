// The installed models as the rest of the video manager sees them: which are deployed, where they
// lie, their settings and data kinds, drawing predictions onto a posted picture, the Edge TPU
// accelerators, and the release of loaded models, by name when the control manager has replaced
// a model's files and every minute for those that nothing has used for a while.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/cron/scheduler.h"
#include "devices/common/link_counts.h"
#include "devices/video/inference/component/inference_component.h"
#include "devices/video/inference/edgetpu/edgetpu.h"
#include "devices/video/inference/model_component.h"
#include "devices/video/processing/data_processor.h"

namespace velmor::video {

// How long a loaded model that no binding needs may stay unused.
inline constexpr Duration kModelIdleLimit = 5min;

// Safe to use from any thread. Every call reads the model folder again.
class ModelOperations final : public ModelSource {
 public:
  // All must outlive this.
  ModelOperations(const inference::ModelComponent& models, inference::InferenceComponent& inference,
                  const devices::LinkCounts& links, const inference::EdgeTpuRuntime& edge_tpus,
                  Clock& clock = Clock::System());

  // Whether a model of exactly that name is installed. Fails when the folder cannot be read.
  Result<bool> IsModelDeployed(std::string_view name) const override;
  Result<std::vector<inference::ModelSummary>> DeployedModels() const;
  Result<std::vector<devices::DataKind>> ModelDataKinds() const override;
  // The model's folder, whether or not it exists. A name that is no plain file name fails.
  Result<std::string> ModelDirectory(std::string_view name) const override;
  Result<inference::InferenceProperty> ModelProperty(std::string_view name) const override;

  // The camera kind, then the kinds of the installed models; the camera kind alone, which is
  // logged, when those cannot be read.
  std::vector<devices::DataKind> DataKindsSupported() const;

  // The picture with the candidates' frames drawn on it, in the format it came in (JPEG or PNG).
  // Fails with the decoding or encoding error, or with the context's failure, which is checked
  // after each candidate: a request's processor bound ends a list that would take too long.
  Result<std::string> DrawInferenceResult(const Context& context,
                                          const std::vector<inference::Candidate>& candidates,
                                          std::string_view picture) const;

  // The accelerators attached now; none without the runtime.
  std::vector<inference::EdgeTpu> GetEdgeTpus() const;

  // Unloads the model, or every model for an empty name, so that its next use loads its files
  // again. A model that is not loaded, or that fails to unload, is left as it is.
  void ModelDidReceiveUpdate(std::string_view name);

  // Adds the unload of idle models at `schedule`; a schedule that does not parse is logged.
  void SetupModelUnloadSchedule(cron::Scheduler& scheduler, std::string_view schedule);

  // Unloads every model that has been idle for longer than the limit, unless an enabled binding
  // uses its data kind or its kind has no id. An unload waits for the model's running inference.
  void UnloadInactiveModels();

 private:
  const inference::ModelComponent& models_;
  inference::InferenceComponent& inference_;
  const devices::LinkCounts& links_;
  const inference::EdgeTpuRuntime& edge_tpus_;
  Clock& clock_;
};

}  // namespace velmor::video
