// The one owner of the video manager's loaded models. A model is loaded at its first use, runs
// one picture at a time, and stays loaded until it is unloaded by name, with all the others, or
// by the idle schedule, which reads when each was last used.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "devices/common/data_kind.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/component/inference_model.h"
#include "devices/video/inference/component/loader.h"
#include "value/record.h"

namespace velmor::inference {

struct InferenceResult {
  std::string model_name;
  std::vector<Candidate> candidates;
  // Filled by the data processor, and not written.
  int image_width = 0;
  int image_height = 0;
  std::string save_path;

  static constexpr auto kFields = Fields(Field("model", &InferenceResult::model_name),
                                         Field("candidates", &InferenceResult::candidates));
};

// Makes a model from its directory.
using ModelLoader = std::function<Result<std::unique_ptr<InferenceModel>>(std::string_view folder)>;

// Safe to use from any thread. Loads, unloads and inferences run one at a time in the whole
// component, whatever the model; queries run beside one another.
class InferenceComponent {
 public:
  // Loads with the installed engines.
  explicit InferenceComponent(Clock& clock = Clock::System());
  InferenceComponent(ModelLoader loader, Clock& clock);

  InferenceComponent(const InferenceComponent&) = delete;
  InferenceComponent& operator=(const InferenceComponent&) = delete;

  // In no fixed order.
  std::vector<std::string> LoadedModels() const;
  std::map<std::string, devices::DataKind> LoadedModelDataKinds() const;
  // When the model was last used, on the clock's Elapsed(); none for a model that is not loaded.
  std::optional<Duration> GetLoadedModelLastActivity(std::string_view name) const;
  bool IsModelLoaded(std::string_view name) const;

  // Loads the model in `folder` under `name`, unless one of that name is loaded already (from
  // whichever folder), and counts as an activity of it either way. Fails with "unable to load
  // model", wrapping the loader's error.
  Status LoadModel(std::string_view folder, std::string_view name);

  // A name that is not loaded is no error. A model whose Unload fails stays loaded, and the
  // failure reads "unable to unload model".
  Status UnloadModel(std::string_view name);

  // As UnloadModel(), but only a model whose last activity lies before `used_before`, looked at in
  // the same hold of the lock as the unload, so that an inference that lands once the caller has
  // looked keeps its model. Gives whether the model was unloaded.
  Result<bool> UnloadModelUnusedSince(std::string_view name, Duration used_before);

  // A model whose Unload fails stays loaded, and nothing reports it.
  void UnloadAllModels();

  // Fails with "model not loaded", or with the model's own error, which leaves its last activity
  // as it was.
  Result<InferenceResult> InferImage(std::string_view name, std::string_view picture);

  // As InferImage, loading the model first from the folder that `folder` names when it is not
  // loaded, with no unload between the load and the inference. Fails as LoadModel and InferImage
  // do, or with the error of `folder`, which is asked only when the model must be loaded; and with
  // the context's error, loading and running nothing more, when it has ended once the inferences
  // and loads before this one have let it in, or once its model is loaded.
  Result<InferenceResult> LoadAndInferImage(const Context& context, std::string_view name,
                                            const std::function<Result<std::string>()>& folder,
                                            std::string_view picture);

 private:
  Status LoadModelLocked(std::string_view folder, std::string_view name);
  Status UnloadModelLocked(std::string_view name);
  Result<InferenceResult> InferImageLocked(std::string_view name, std::string_view picture);

  ModelLoader loader_;
  Clock& clock_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::unique_ptr<InferenceModel>, std::less<>> loaded_;
  std::map<std::string, Duration, std::less<>> last_activity_;
};

}  // namespace velmor::inference
