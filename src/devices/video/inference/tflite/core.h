// Runs TensorFlow Lite models on pictures, on an Edge TPU where one is attached: the picture is
// scaled to the model's input and every output tensor comes back as a flat list of floats.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "devices/video/inference/edgetpu/edgetpu.h"
#include "devices/video/inference/model_core.h"
#include "devices/video/inference/model_input.h"
#include "devices/video/inference/tflite/runtime.h"

struct TfLiteModel;
struct TfLiteInterpreterOptions;
struct TfLiteInterpreter;

namespace velmor::inference {

inline constexpr ErrorKind kErrUnsupportedInputTensor{"unsupported input tensor"};
inline constexpr ErrorKind kErrUnsupportedOutputTensor{"unsupported output tensor"};

// The name of a TensorFlow Lite type code in messages: "Float32", "UInt8", "TensorType(42)".
std::string TensorTypeName(int type);

class TfLiteCore final : public LiteCore {
 public:
  // Uses `runtime` for the models, and a delegate of `edge_tpus` whenever it lists a device.
  TfLiteCore(std::shared_ptr<const TfLiteRuntime> runtime, const EdgeTpuRuntime& edge_tpus);
  ~TfLiteCore() override;

  TfLiteCore(const TfLiteCore&) = delete;
  TfLiteCore& operator=(const TfLiteCore&) = delete;

  // Fails with "cannot load model" for bytes that are no model. An interpreter that cannot be
  // made is no failure here: each inference then fails with "no interpreter".
  Status Load(std::string model) override;

  // Allocates the tensors anew each time, so that a failed picture leaves nothing behind.
  Result<ModelOutput> Inference(std::string_view picture) override;

  std::string_view Type() const override { return "tensorflowlite"; }

  // Releases the interpreter before the options, the delegate that it used, and the model whose
  // bytes it read. Never fails.
  Status Unload() override;

  void SetTask(std::string task) override { task_ = std::move(task); }

  // The normaliser stays attached even when it is refused.
  Status SetInputNormalization(double min, double max) override;
  Status SetInputNormalizationRgb(double red_min, double red_max, double green_min,
                                  double green_max, double blue_min, double blue_max) override;

 private:
  struct ModelDeleter {
    const TfLiteRuntime* runtime;
    void operator()(TfLiteModel* model) const;
  };
  struct OptionsDeleter {
    const TfLiteRuntime* runtime;
    void operator()(TfLiteInterpreterOptions* options) const;
  };
  struct InterpreterDeleter {
    const TfLiteRuntime* runtime;
    void operator()(TfLiteInterpreter* interpreter) const;
  };

  Status FillInput(std::string_view picture);
  Result<ModelOutput> ReadOutputs() const;

  std::shared_ptr<const TfLiteRuntime> runtime_;
  const EdgeTpuRuntime& edge_tpus_;
  std::string model_bytes_;  // The model reads them in place for as long as it lives.
  std::unique_ptr<TfLiteModel, ModelDeleter> model_;
  std::unique_ptr<TfLiteInterpreter, InterpreterDeleter> interpreter_;
  std::unique_ptr<TfLiteInterpreterOptions, OptionsDeleter> options_;
  EdgeTpuRuntime::Delegate delegate_;
  std::string task_;
  std::optional<RgbNormalizer> normalizer_;
};

}  // namespace velmor::inference
