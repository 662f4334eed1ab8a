// Turns every picture that a bound camera takes into the values of the data kinds bound to it: the
// models behind those kinds run on the picture, their detections are drawn onto it, the picture
// (and, where configured, a drawn copy for each model) is saved, and each kind's value is handed
// on to become a reading. All of it happens on the capture task that delivered the picture, so a
// slow model or a slow trigger manager holds up that camera alone.

#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/processor_bound.h"
#include "base/result.h"
#include "devices/common/data_kind.h"
#include "devices/common/link_counts.h"
#include "devices/common/processed_data.h"
#include "devices/video/inference/component/inference_component.h"
#include "devices/video/inference/settings.h"
#include "devices/video/media/event.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/settings/errors.h"

namespace velmor::video {

// Where the installed models lie. It must allow calls from any thread.
class ModelSource {
 public:
  virtual ~ModelSource() = default;

  virtual Result<bool> IsModelDeployed(std::string_view name) const = 0;
  virtual Result<std::vector<devices::DataKind>> ModelDataKinds() const = 0;
  virtual Result<std::string> ModelDirectory(std::string_view name) const = 0;
  virtual Result<inference::InferenceProperty> ModelProperty(std::string_view name) const = 0;
};

// Receives each value on the capture task that made it, one after the other.
class ProcessedDataHandler {
 public:
  virtual ~ProcessedDataHandler() = default;

  virtual void OnProcessedDataReady(const devices::ProcessedData& value) = 0;
};

// The value of one model's result for a reading, by the settings' output format and method: a
// map for "json", the most probable label for "name", the count for "value", and null when the
// settings name no format.
Value ResultValue(const inference::InferenceResult& result,
                  const inference::InferenceProperty& settings);

// Draws the candidates onto the picture, decoding it first. With no candidates the picture is only
// decoded. Fails as decoding does, or with the context's failure, checked after each candidate.
Status DrawBoundingBoxes(const Context& context, Snapshot& picture,
                         const std::vector<inference::Candidate>& candidates);

// Safe for concurrent calls from the capture tasks of all cameras and from requests.
class DataProcessor final : public EventObserver {
 public:
  // All must outlive the processor. Each model's inference of a camera's picture may spend
  // `processor_bound` of the capture task's processor, as a request may: the decoding of a model's
  // output grows with the square of the boxes that the model gives, and runs under the one
  // inference lock of the manager.
  DataProcessor(const devices::LinkCounts& links, inference::InferenceComponent& inference,
                const ModelSource& models, ProcessedDataHandler& handler, MediaSettings media,
                Clock& clock = Clock::System(), Duration processor_bound = kRequestProcessorBound);

  void OnNotify(const Event& event) override;

  // The values of the picture, the camera kind's first when there is one.
  std::vector<devices::ProcessedData> HandleSnapshotData(const std::string& device_id,
                                                         SnapshotData data);

  // Runs a deployed model on an encoded picture, loading the model first when needed. Fails with
  // kErrModelNotDeployed, "fail to load model, ...", or the error of the load or the model; and
  // with the context's error when it ends before the model could be run, as when the client of a
  // request leaves while it waits for the inferences before it.
  Result<inference::InferenceResult> InferImageByte(const Context& context, std::string_view model,
                                                    std::string_view picture);
  Result<inference::InferenceResult> InferImageFile(std::string_view model, std::string_view path);

 private:
  using Results = std::map<std::string, inference::InferenceResult>;  // By data kind.

  std::vector<devices::DataKind> FetchDataKinds();
  Results Infer(const std::string& device_id, const Snapshot& picture);
  std::string SaveSnapshot(const std::string& device_id, Snapshot& picture);
  std::optional<Value> ProcessInferenceResult(const inference::InferenceResult& result) const;

  const devices::LinkCounts& links_;
  inference::InferenceComponent& inference_;
  const ModelSource& models_;
  ProcessedDataHandler& handler_;
  const MediaSettings media_;
  Clock& clock_;
  const Duration processor_bound_;

  std::mutex kinds_mutex_;
  std::optional<std::vector<devices::DataKind>> data_kinds_;
  std::optional<Duration> last_fetch_;  // On the clock's elapsed time.
};

}  // namespace velmor::video
