/*
 * Gives the video manager one view of the installed models and of those loaded in memory.
 * Questions about installed models go to the model component, while unloading goes to the
 * inference component. The class keeps references and no state of its own. A scheduled job calls
 * UnloadInactiveModels(), which weighs each loaded model's data kind against the links of bound
 * cameras and leaves the final check of its last use to the inference component.
 */
#include "devices/video/models/model_operations.h"

#include "devices/video/periodic_jobs.h"
#include "devices/video/processing/camera_data_kind.h"
#include "platform/log/log.h"

namespace velmor::video {

ModelOperations::ModelOperations(const inference::ModelComponent& models,
                                 inference::InferenceComponent& inference,
                                 const devices::LinkCounts& links,
                                 const inference::EdgeTpuRuntime& edge_tpus, Clock& clock)
    : models_(models), inference_(inference), links_(links), edge_tpus_(edge_tpus), clock_(clock) {}

Result<bool> ModelOperations::IsModelDeployed(std::string_view name) const {
  // A model that is not there gives false, while a failure to read the models is passed on as an
  // error.
  return TRY(models_.Model(name)).has_value();
}

Result<std::vector<inference::ModelSummary>> ModelOperations::DeployedModels() const {
  return models_.AvailableModels();
}

Result<std::vector<devices::DataKind>> ModelOperations::ModelDataKinds() const {
  return models_.DataKinds();
}

Result<std::string> ModelOperations::ModelDirectory(std::string_view name) const {
  return models_.ModelPath(name);
}

Result<inference::InferenceProperty> ModelOperations::ModelProperty(std::string_view name) const {
  return models_.ModelProperty(name);
}

// The camera kind goes in first, so a failure to read the models still leaves a usable list.
std::vector<devices::DataKind> ModelOperations::DataKindsSupported() const {
  std::vector<devices::DataKind> kinds = {CameraDataKind()};
  Result<std::vector<devices::DataKind>> model_kinds = ModelDataKinds();
  if (!model_kinds) {
    log::Error("Error occured during retrieval of datakinds of models: {}\n", model_kinds.error());
    return kinds;
  }
  kinds.insert(kinds.end(), model_kinds->begin(), model_kinds->end());
  return kinds;
}

Result<std::string> ModelOperations::DrawInferenceResult(
    const Context& context, const std::vector<inference::Candidate>& candidates,
    std::string_view picture) const {
  // The snapshot owns its bytes, so the posted picture is copied.
  Snapshot snapshot{.bytes = std::string(picture)};
  // Encode() needs a decoded picture and its format. The snapshot has both once the boxes are
  // drawn, so this step has to come first.
  TRY(DrawBoundingBoxes(context, snapshot, candidates));
  return snapshot.Encode();
}

std::vector<inference::EdgeTpu> ModelOperations::GetEdgeTpus() const {
  return edge_tpus_.EdgeTpus();
}

void ModelOperations::ModelDidReceiveUpdate(std::string_view name) {
  if (name.empty()) {
    inference_.UnloadAllModels();
    return;
  }
  // A model that is not loaded has nothing to release: its next load reads the new files anyway.
  inference_.UnloadModel(name).Ignore();
}

void ModelOperations::SetupModelUnloadSchedule(cron::Scheduler& scheduler,
                                               std::string_view schedule) {
  // The job holds `this`, so the scheduler must not run it once this object is gone.
  const auto job = [this](const Context& /*context*/) {
    log::Debug("Unloading inactive models...");
    UnloadInactiveModels();
  };
  // A schedule that cannot be added does not stop the caller: models then stay loaded until
  // something else unloads them.
  if (const auto added = scheduler.Add(schedule, cron::Precision::kMinutes, job,
                                       std::string(kIdleModelUnload.name));
      !added) {
    log::Error("Failed to schedule model unload: {}", added.error());
  }
}

void ModelOperations::UnloadInactiveModels() {
  // Idleness is the time that passed, which setting the wall clock does not change.
  const Duration now = clock_.Elapsed();
  // One reading of the clock serves the whole round. With 5 min 1 s elapsed the cut-off is 1 s: a
  // model last used at 0 goes, and one last used at 4 min stays.
  for (const auto& [name, kind] : inference_.LoadedModelDataKinds()) {
    // Models that bound cameras use are never unloaded for idleness.
    if (kind.id.empty() || links_.DataKindLinkedCount(kind.id) > 0) continue;
    // Looked at again as it is unloaded, for an inference may land in between. One that fails to
    // unload is tried again at the next run.
    inference_.UnloadModelUnusedSince(name, now - kModelIdleLimit).Ignore();
  }
}

}  // namespace velmor::video
