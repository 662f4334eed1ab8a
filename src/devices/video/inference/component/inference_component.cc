#include "devices/video/inference/component/inference_component.h"

#include <mutex>

#include "platform/log/log.h"

namespace velmor::inference {

InferenceComponent::InferenceComponent(Clock& clock)
    : InferenceComponent(
          [engines = InstalledEngines()](std::string_view folder) {
            return InferenceModelFromPath(folder, engines);
          },
          clock) {}

InferenceComponent::InferenceComponent(ModelLoader loader, Clock& clock)
    : loader_(std::move(loader)), clock_(clock) {}

std::vector<std::string> InferenceComponent::LoadedModels() const {
  const std::shared_lock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, model] : loaded_) names.push_back(name);
  return names;
}

std::map<std::string, devices::DataKind> InferenceComponent::LoadedModelDataKinds() const {
  const std::shared_lock lock(mutex_);
  std::map<std::string, devices::DataKind> kinds;
  for (const auto& [name, model] : loaded_) kinds.emplace(name, model->DataKind());
  return kinds;
}

std::optional<Duration> InferenceComponent::GetLoadedModelLastActivity(
    std::string_view name) const {
  const std::shared_lock lock(mutex_);
  const auto found = last_activity_.find(name);
  if (found == last_activity_.end()) return std::nullopt;
  return found->second;
}

bool InferenceComponent::IsModelLoaded(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  return loaded_.contains(name);
}

Status InferenceComponent::LoadModel(std::string_view folder, std::string_view name) {
  const std::unique_lock lock(mutex_);
  return LoadModelLocked(folder, name);
}

Status InferenceComponent::LoadModelLocked(std::string_view folder, std::string_view name) {
  if (!loaded_.contains(name)) {
    std::unique_ptr<InferenceModel> model = TRY(loader_(folder), "unable to load model");
    loaded_.emplace(std::string(name), std::move(model));
    log::Info("Model loaded: {}", name);
  }
  last_activity_.insert_or_assign(std::string(name), clock_.Elapsed());
  return {};
}

Status InferenceComponent::UnloadModel(std::string_view name) {
  const std::unique_lock lock(mutex_);
  return UnloadModelLocked(name);
}

Result<bool> InferenceComponent::UnloadModelUnusedSince(std::string_view name,
                                                        Duration used_before) {
  const std::unique_lock lock(mutex_);
  const auto last_activity = last_activity_.find(name);
  if (!loaded_.contains(name) || last_activity == last_activity_.end() ||
      last_activity->second >= used_before) {
    return false;
  }
  TRY(UnloadModelLocked(name));
  return true;
}

Status InferenceComponent::UnloadModelLocked(std::string_view name) {
  if (const auto found = loaded_.find(name); found != loaded_.end()) {
    TRY(found->second->Unload(), "unable to unload model");
    loaded_.erase(found);
    log::Info("Model unloaded: {}", name);
  }
  if (const auto found = last_activity_.find(name); found != last_activity_.end()) {
    last_activity_.erase(found);
  }
  return {};
}

void InferenceComponent::UnloadAllModels() {
  const std::unique_lock lock(mutex_);
  for (auto model = loaded_.begin(); model != loaded_.end();) {
    if (!model->second->Unload()) {
      ++model;
      continue;
    }
    log::Info("Model unloaded: {}", model->first);
    if (const auto found = last_activity_.find(model->first); found != last_activity_.end()) {
      last_activity_.erase(found);
    }
    model = loaded_.erase(model);
  }
}

Result<InferenceResult> InferenceComponent::InferImage(std::string_view name,
                                                       std::string_view picture) {
  const std::unique_lock lock(mutex_);
  return InferImageLocked(name, picture);
}

Result<InferenceResult> InferenceComponent::LoadAndInferImage(
    const Context& context, std::string_view name,
    const std::function<Result<std::string>()>& folder, std::string_view picture) {
  const std::unique_lock lock(mutex_);
  TRY(context.Check());
  if (!loaded_.contains(name)) {
    TRY(LoadModelLocked(TRY(folder()), name));
    TRY(context.Check());
  }
  return InferImageLocked(name, picture);
}

Result<InferenceResult> InferenceComponent::InferImageLocked(std::string_view name,
                                                             std::string_view picture) {
  const auto found = loaded_.find(name);
  if (found == loaded_.end()) return Error("model not loaded");
  std::vector<Candidate> candidates = TRY(found->second->InferImage(picture));
  last_activity_.insert_or_assign(std::string(name), clock_.Elapsed());
  return InferenceResult{.model_name = std::string(name), .candidates = std::move(candidates)};
}

}  // namespace velmor::inference
