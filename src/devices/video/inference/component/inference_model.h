// A model that the video manager has loaded from its directory: the settings, the labels or
// metadata, and the engine core that runs the model file, which together turn a picture into
// candidates.

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "devices/common/data_kind.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/labels.h"
#include "devices/video/inference/model_core.h"
#include "devices/video/inference/settings.h"
#include "devices/video/inference/ssd.h"
#include "devices/video/inference/yolo.h"

namespace velmor::inference {

// Every combination of settings that no engine or decoder handles.
inline constexpr ErrorKind kErrNotSupported{"not supported"};

// Not safe for concurrent use: the inference component runs one call at a time.
class InferenceModel {
 public:
  virtual ~InferenceModel() = default;

  // The data kind of the settings file, as the file gives it.
  virtual const devices::DataKind& DataKind() const = 0;

  virtual Result<std::vector<Candidate>> InferImage(std::string_view picture) = 0;

  // The settings' KeyName.
  virtual const std::string& Name() const = 0;

  // Releases the engine core.
  virtual Status Unload() = 0;
};

// What the label or metadata file gives: the labels of an image classification or of an SSD
// model, or the metadata of a YOLO model.
struct ClassificationMetadata {
  IndexLabels labels;
};
using Metadata = std::variant<ClassificationMetadata, ssd::Metadata, yolo::Metadata>;

// "ImageClassification", "ssd" or "yolov2".
std::string_view MetadataType(const Metadata& metadata);

// The parts that every loaded model has.
struct ModelParts {
  InferenceProperty property;
  Metadata metadata;
  std::unique_ptr<ModelCore> core;
};

// What both kinds of model do alike.
class LoadedModel : public InferenceModel {
 public:
  explicit LoadedModel(ModelParts parts) : parts_(std::move(parts)) {}

  const devices::DataKind& DataKind() const final { return parts_.property.data_kind; }
  const std::string& Name() const final { return parts_.property.key_name; }
  Status Unload() final { return parts_.core->Unload(); }

 protected:
  ModelParts parts_;
};

// Scores the classes of the whole picture and gives the best one.
class ClassificationModel final : public LoadedModel {
 public:
  using LoadedModel::LoadedModel;
  Result<std::vector<Candidate>> InferImage(std::string_view picture) override;
};

// Finds objects through the SSD or YOLO decoder, as its metadata says.
class ObjectDetectionModel final : public LoadedModel {
 public:
  using LoadedModel::LoadedModel;
  Result<std::vector<Candidate>> InferImage(std::string_view picture) override;
};

}  // namespace velmor::inference
