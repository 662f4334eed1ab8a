// Loading turns a model directory into a ready model: the settings choose between image
// classification and object detection, the model file and the engine that runs it, and the label
// or metadata file beside it.

#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "devices/video/inference/component/inference_model.h"
#include "devices/video/inference/edgetpu/edgetpu.h"
#include "devices/video/inference/model_core.h"

namespace velmor::inference {

// The engines that loads may choose from. Each maker fails when its library cannot be opened,
// which fails only the loads that need that engine; a build without an engine has no maker. A
// TensorFlow Lite core hands its models to an accelerator that `edge_tpus` lists.
struct Engines {
  std::function<Result<std::unique_ptr<LiteCore>>(const EdgeTpuRuntime& edge_tpus)> tensorflow_lite;
  std::function<Result<std::unique_ptr<GraphCore>>()> tensorflow;
  const EdgeTpuRuntime* edge_tpus = nullptr;
};

// The libraries installed for the video manager, of the engines that this build has, and the Edge
// TPU runtime of the machine.
Engines InstalledEngines();

// Reads the whole model file, and keeps the engine core until the model is unloaded. The model,
// label and metadata files must be regular files, of bounded size. Every failure releases what the
// load had made, and names its step: "get model settings at <folder>", "model file", "config
// model" or "metadata file".
Result<std::unique_ptr<InferenceModel>> InferenceModelFromPath(std::string_view folder,
                                                               const Engines& engines);

}  // namespace velmor::inference
