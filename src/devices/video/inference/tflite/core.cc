/*
 * Runs a model through the table of library functions that the runtime holds. Loading makes the
 * model, the options, an Edge TPU delegate if there is one, and the interpreter, in that order,
 * because each later object uses earlier ones. An inference then allocates the tensors, scales the
 * decoded picture into the first input, invokes the interpreter and copies the outputs into
 * floats. The task and the normaliser belong to the core and not to the model, so they outlast
 * both Load and Unload.
 */
#include "devices/video/inference/tflite/core.h"

#include <malloc.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/image/resize.h"
#include "devices/video/inference/tflite/functions.h"
#include "devices/video/media/snapshot.h"
#include "platform/log/log.h"

namespace velmor::inference {
namespace {

constexpr int kChannels = 3;

// The library's complaints, which say more than the status that follows them.
void ReportToLog(void* /*user_data*/, const char* format, va_list arguments) {
  // A longer message is cut to 1023 characters and the closing null.
  std::array<char, 1024> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  log::Error("TensorFlow Lite: {}", text.data());
}

// The sizes must agree to the byte. A 2 by 2 RGB picture gives 12 bytes, or 48 as floats, so an
// input with a batch of two, which wants twice as much, is refused here.
template <typename Value>
Status CopyInto(const TfLiteRuntime::Functions& calls, TfLiteTensor* tensor,
                const std::vector<Value>& values) {
  const size_t size = values.size() * sizeof(Value);
  if (size != calls.tensor_byte_size(tensor) ||
      calls.tensor_copy_from_buffer(tensor, values.data(), size) != kTfLiteOk) {
    return Error("failed to copy data to input tensor");
  }
  return {};
}

}  // namespace

std::string TensorTypeName(int type) {
  // The position in the list is the type code, so the order must not change. Code 9 gives "Int8";
  // 10 and negative codes fall through to the number.
  static constexpr std::array<std::string_view, 10> kNames = {
      "NoType", "Float32", "Int32", "UInt8",     "Int64",
      "String", "Bool",    "Int16", "Complex64", "Int8"};
  if (type >= 0 && type < static_cast<int>(kNames.size())) return std::string(kNames[type]);
  return fmt::format("TensorType({})", type);
}

// The plain pointer in the deleters stays valid because the core declares `runtime_` before the
// objects that use it, and members are destroyed in reverse order.
void TfLiteCore::ModelDeleter::operator()(TfLiteModel* model) const {
  runtime->Calls().model_delete(model);
}

void TfLiteCore::OptionsDeleter::operator()(TfLiteInterpreterOptions* options) const {
  runtime->Calls().options_delete(options);
}

void TfLiteCore::InterpreterDeleter::operator()(TfLiteInterpreter* interpreter) const {
  runtime->Calls().interpreter_delete(interpreter);
}

// The empty pointers already need their deleters, which read `runtime_`; it is the first member
// and so is set by then. `edge_tpus` is kept by reference and must outlive the core.
TfLiteCore::TfLiteCore(std::shared_ptr<const TfLiteRuntime> runtime,
                       const EdgeTpuRuntime& edge_tpus)
    : runtime_(std::move(runtime)),
      edge_tpus_(edge_tpus),
      model_(nullptr, {runtime_.get()}),
      interpreter_(nullptr, {runtime_.get()}),
      options_(nullptr, {runtime_.get()}) {}

// Left to the members alone, the delegate would go before the interpreter that uses it, since it
// is declared later. Unload sets the right order.
TfLiteCore::~TfLiteCore() { static_cast<void>(Unload()); }

Status TfLiteCore::Load(std::string model) {
  // The old model goes first, so a load that fails leaves the core with no model rather than with
  // the previous one.
  static_cast<void>(Unload());
  const TfLiteRuntime::Functions& calls = runtime_->Calls();
  model_bytes_ = std::move(model);
  model_.reset(calls.model_create(model_bytes_.data(), model_bytes_.size()));
  if (model_ == nullptr) {
    model_bytes_ = {};
    return Error("cannot load model");
  }
  options_.reset(calls.options_create());
  calls.options_set_error_reporter(options_.get(), ReportToLog, nullptr);
  // Any model runs with the accelerator's delegate: it takes over only the operations that
  // were compiled for the accelerator.
  delegate_ = edge_tpus_.NewEdgeTpuDelegate();
  // The delegate must be in the options before the interpreter is made from them; the core keeps
  // the ownership.
  if (delegate_ != nullptr) calls.options_add_delegate(options_.get(), delegate_.get());
  interpreter_.reset(calls.interpreter_create(model_.get(), options_.get()));
  return {};
}

Status TfLiteCore::Unload() {
  // Resetting an empty pointer does nothing, so this may run twice, or before any load.
  interpreter_.reset();
  options_.reset();
  delegate_.reset();
  model_.reset();
  model_bytes_ = {};
  // The model and its tensors take megabytes, which the allocator would otherwise keep.
  malloc_trim(0);
  return {};
}

Status TfLiteCore::SetInputNormalization(double min, double max) {
  return SetInputNormalizationRgb(min, max, min, max, min, max);
}

Status TfLiteCore::SetInputNormalizationRgb(double red_min, double red_max, double green_min,
                                            double green_max, double blue_min, double blue_max) {
  RgbNormalizer& normalizer = normalizer_.emplace();
  normalizer.SetR(static_cast<float>(red_min), static_cast<float>(red_max));
  normalizer.SetG(static_cast<float>(green_min), static_cast<float>(green_max));
  normalizer.SetB(static_cast<float>(blue_min), static_cast<float>(blue_max));
  return normalizer.Validate();
}

// Allocation comes before the input is filled, because it gives the tensors their memory and may
// move it. Any failing step ends the inference with its own error, and the outputs are read only
// after a successful invocation.
Result<ModelOutput> TfLiteCore::Inference(std::string_view picture) {
  if (interpreter_ == nullptr) return Error("no interpreter");
  if (runtime_->Calls().allocate_tensors(interpreter_.get()) != kTfLiteOk) {
    return Error("allocate failed");
  }
  TRY(FillInput(picture));
  if (runtime_->Calls().invoke(interpreter_.get()) != kTfLiteOk) return Error("invoke failed");
  return ReadOutputs();
}

Status TfLiteCore::FillInput(std::string_view picture) {
  const TfLiteRuntime::Functions& calls = runtime_->Calls();
  TfLiteTensor* input = calls.input_tensor(interpreter_.get(), 0);
  // The input must be batch, height, width, channels. The count is tested first, so that the
  // dimensions read after it exist. The batch is not looked at here; one other than 1 shows up as
  // a wrong size in CopyInto.
  if (input == nullptr || calls.tensor_dimension_count(input) != 4 ||
      calls.tensor_dimension(input, 1) <= 0 || calls.tensor_dimension(input, 2) <= 0 ||
      calls.tensor_dimension(input, 3) != kChannels) {
    return kErrUnsupportedInputTensor;
  }
  // Height comes before width in the tensor, but Size takes the width first: {1, 300, 200, 3}
  // gives 200 by 300.
  const image::Size size{calls.tensor_dimension(input, 2), calls.tensor_dimension(input, 1)};

  const image::Image decoded = TRY(video::DecodePicture(picture), "error while decoding image");
  const image::Image resized = image::Resize(decoded, size);
  if (resized.GetSize().Area() == 0) {
    return Error(fmt::format("failed to resize image to {}x{}", size.width, size.height));
  }

  // The normaliser matters only to float inputs; a UInt8 input gets the channel bytes as they are.
  switch (const TfLiteType type = calls.tensor_type(input)) {
    case kTfLiteFloat32:
      return CopyInto(
          calls, input,
          normalizer_ ? ToFloat32sAndNormalize(resized, *normalizer_) : ToFloat32s(resized));
    case kTfLiteUInt8:
      return CopyInto(calls, input, ToBytes(resized));
    default:
      return Error(
          kErrUnsupportedInputTensor,
          fmt::format("{}: type {}", kErrUnsupportedInputTensor.text, TensorTypeName(type)));
  }
}

Result<ModelOutput> TfLiteCore::ReadOutputs() const {
  const TfLiteRuntime::Functions& calls = runtime_->Calls();
  const int32_t count = calls.output_tensor_count(interpreter_.get());
  const bool classification = task_ == kImageClassification;
  if (classification && count != 1) {
    return Error(fmt::format("{} should have {} output tensor(s)", task_, 1));
  }

  ModelOutput outputs;
  for (int32_t index = 0; index < (classification ? 1 : count); ++index) {
    const TfLiteTensor* tensor = calls.output_tensor(interpreter_.get(), index);
    const auto* data = static_cast<const uint8_t*>(calls.tensor_data(tensor));
    // A tensor without data counts as empty and gives no values and the shape {0}.
    const size_t size = data == nullptr ? 0 : calls.tensor_byte_size(tensor);
    Tensor& output = outputs.emplace_back();
    switch (const TfLiteType type = calls.tensor_type(tensor)) {
      case kTfLiteFloat32:
        output.values.resize(size / sizeof(float));
        // The size test keeps a null pointer away from memcpy, which does not allow one even for
        // zero bytes.
        if (size > 0) std::memcpy(output.values.data(), data, output.values.size() * sizeof(float));
        break;
      case kTfLiteUInt8: {
        const TfLiteQuantizationParams quantization = calls.tensor_quantization(tensor);
        output.values =
            Dequantize(std::span(data, size), quantization.scale, quantization.zero_point);
        break;
      }
      default:
        return Error(
            kErrUnsupportedOutputTensor,
            fmt::format("{}: type {}", kErrUnsupportedOutputTensor.text, TensorTypeName(type)));
    }
    // The tensor's own dimensions are dropped: 20 boxes of 4 numbers come back with the shape
    // {80}.
    output.shape = {static_cast<int64_t>(output.values.size())};
  }
  return outputs;
}

}  // namespace velmor::inference
