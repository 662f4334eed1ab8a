// The engine that runs a model file on a picture: TensorFlow for frozen graphs, TensorFlow Lite
// for ".tflite" files. The models above it read its output.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/video/inference/tensor.h"

namespace velmor::inference {

// Not safe for concurrent use: the inference component runs one call at a time.
class ModelCore {
 public:
  virtual ~ModelCore() = default;

  // Runs the loaded model on an encoded picture (JPEG, PNG or a Motion JPEG frame). Each tensor
  // of the result is one list of the output as the decoders read it. A failure leaves the core
  // loaded, and a later picture may succeed.
  virtual Result<ModelOutput> Inference(std::string_view picture) = 0;

  // Takes the whole model file, which the core keeps for as long as it is loaded.
  virtual Status Load(std::string model) = 0;

  // "tensorflow" or "tensorflowlite".
  virtual std::string_view Type() const = 0;

  // Releases everything that Load made; a core that is not loaded stays as it is.
  virtual Status Unload() = 0;
};

// The task of a model that must have exactly one output.
inline constexpr std::string_view kImageClassification = "ImageClassification";

// The core of a TensorFlow Lite model, which model loading configures after Load.
class LiteCore : public ModelCore {
 public:
  // "ImageClassification" reads the one output that such a model must have; any other task
  // reads every output.
  virtual void SetTask(std::string task) = 0;

  // Maps every channel of a Float32 input into [min, max], or each into a range of its own.
  // Fails with "min max value cannot be the same" when a range is one value.
  virtual Status SetInputNormalization(double min, double max) = 0;
  virtual Status SetInputNormalizationRgb(double red_min, double red_max, double green_min,
                                          double green_max, double blue_min, double blue_max) = 0;
};

// The core of a frozen TensorFlow graph, which model loading configures after Load.
class GraphCore : public ModelCore {
 public:
  // The operations that take the picture and give the result; empty names let the core find
  // them in the graph.
  virtual void SetInputOpName(std::string name) = 0;
  virtual void SetOutputOpName(std::string name) = 0;

  // Maps the picture's channel values into [min, max] instead of [0, 1]. Fails with "min max
  // value cannot be the same", changing nothing, when the two are equal.
  virtual Status SetInputNormalization(double min, double max) = 0;
};

}  // namespace velmor::inference
