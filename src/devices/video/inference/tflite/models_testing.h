// The real engines and models for tests: the fetched TensorFlow Lite library and test models,
// the stand-in Edge TPU runtime, and the photographs of python3-imageio.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/video/inference/edgetpu/edgetpu.h"
#include "devices/video/inference/model_core.h"
#include "devices/video/inference/tflite/runtime.h"

namespace velmor::inference {

extern const std::string kTestTfLiteLibrary;
// The quantised SSD model, UInt8 [1, 300, 300, 3] in, and four Float32 outputs.
extern const std::string kTestSsdModel;
// The same, compiled for the Edge TPU.
extern const std::string kTestEdgeSsdModel;
// COCO's labels in rows of "index  label".
extern const std::string kTestCocoLabels;
// A face detector, Float32 [1, 128, 128, 3] in, and two outputs.
extern const std::string kTestFaceModel;

std::shared_ptr<const TfLiteRuntime> TestTfLiteRuntime();

// A core of that library, for the engines of a load.
Result<std::unique_ptr<LiteCore>> TestTfLiteCore(const EdgeTpuRuntime& edge_tpus);

// No runtime at all, and the stand-in with a PCI and a USB device.
const EdgeTpuRuntime& NoEdgeTpu();
const EdgeTpuRuntime& StandInEdgeTpu();
// What was done to the stand-in since the last call, a line for each event.
std::string StandInEvents();

// Makes the model directory `folder` of the SSD model with Confidence "0.3", whose labels name
// person and cat.
Status WriteTestSsdModelFolder(const std::string& folder);

// "chelsea.png" (a cat) or "astronaut.png", as PNG or converted to JPEG.
std::string Photograph(std::string_view name);
std::string PhotographAsJpeg(std::string_view name);

}  // namespace velmor::inference
