#include "devices/video/inference/tflite/runtime.h"

#include "devices/video/inference/installed_runtime.h"
#include "devices/video/inference/tflite/functions.h"

namespace velmor::inference {

TfLiteRuntime::TfLiteRuntime(std::unique_ptr<const Functions> functions)
    : functions_(std::move(functions)) {}

TfLiteRuntime::~TfLiteRuntime() = default;

Result<std::shared_ptr<const TfLiteRuntime>> TfLiteRuntime::Installed() {
  return OpenInstalledRuntime<TfLiteRuntime>("libtensorflowlite_c.so");
}

Result<std::shared_ptr<const TfLiteRuntime>> TfLiteRuntime::Open(const std::string& path) {
  // Kept loaded: the library's thread pool may still be winding down when the process ends.
  SharedLibrary library =
      TRY(SharedLibrary::Open(path, {.keep_loaded = true}), "TensorFlow Lite library");
  auto functions = std::make_unique<Functions>(Functions{.library = std::move(library)});
  const SharedLibrary& found = functions->library;
  const auto find = [&found]<typename Function>(Function*& function, const char* name) -> Status {
    function = TRY(found.Find<Function>(name), "TensorFlow Lite library");
    return {};
  };
  Functions& calls = *functions;
  TRY(find(calls.model_create, "TfLiteModelCreate"));
  TRY(find(calls.model_delete, "TfLiteModelDelete"));
  TRY(find(calls.options_create, "TfLiteInterpreterOptionsCreate"));
  TRY(find(calls.options_delete, "TfLiteInterpreterOptionsDelete"));
  TRY(find(calls.options_add_delegate, "TfLiteInterpreterOptionsAddDelegate"));
  TRY(find(calls.options_set_error_reporter, "TfLiteInterpreterOptionsSetErrorReporter"));
  TRY(find(calls.interpreter_create, "TfLiteInterpreterCreate"));
  TRY(find(calls.interpreter_delete, "TfLiteInterpreterDelete"));
  TRY(find(calls.allocate_tensors, "TfLiteInterpreterAllocateTensors"));
  TRY(find(calls.input_tensor, "TfLiteInterpreterGetInputTensor"));
  TRY(find(calls.output_tensor_count, "TfLiteInterpreterGetOutputTensorCount"));
  TRY(find(calls.output_tensor, "TfLiteInterpreterGetOutputTensor"));
  TRY(find(calls.invoke, "TfLiteInterpreterInvoke"));
  TRY(find(calls.tensor_type, "TfLiteTensorType"));
  TRY(find(calls.tensor_dimension_count, "TfLiteTensorNumDims"));
  TRY(find(calls.tensor_dimension, "TfLiteTensorDim"));
  TRY(find(calls.tensor_byte_size, "TfLiteTensorByteSize"));
  TRY(find(calls.tensor_data, "TfLiteTensorData"));
  TRY(find(calls.tensor_quantization, "TfLiteTensorQuantizationParams"));
  TRY(find(calls.tensor_copy_from_buffer, "TfLiteTensorCopyFromBuffer"));
  return std::make_shared<const TfLiteRuntime>(std::move(functions));
}

}  // namespace velmor::inference
