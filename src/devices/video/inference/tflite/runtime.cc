/*
 * Loads the TensorFlow Lite C library at run time and reaches it only through a table of function
 * pointers. Open hands OpenRuntime the path and BindFunctions, the step that fills the table
 * symbol by symbol; Installed starts from the library's file name instead. The constructor takes
 * over a finished table, and callers share the runtime as a pointer to const.
 */
#include "devices/video/inference/tflite/runtime.h"

#include "devices/video/inference/installed_runtime.h"
#include "devices/video/inference/tflite/functions.h"

namespace velmor::inference {
namespace {

// Every function of the library that the runtime calls.
Status BindFunctions(const SharedLibrary& library, TfLiteRuntime::Functions& calls) {
  // TRY leaves at the first symbol that cannot be bound, so the table counts as usable only once
  // every name below has been found.
  TRY(library.Bind("TfLiteModelCreate", calls.model_create));
  TRY(library.Bind("TfLiteModelDelete", calls.model_delete));
  TRY(library.Bind("TfLiteInterpreterOptionsCreate", calls.options_create));
  TRY(library.Bind("TfLiteInterpreterOptionsDelete", calls.options_delete));
  TRY(library.Bind("TfLiteInterpreterOptionsAddDelegate", calls.options_add_delegate));
  TRY(library.Bind("TfLiteInterpreterOptionsSetErrorReporter", calls.options_set_error_reporter));
  TRY(library.Bind("TfLiteInterpreterCreate", calls.interpreter_create));
  TRY(library.Bind("TfLiteInterpreterDelete", calls.interpreter_delete));
  TRY(library.Bind("TfLiteInterpreterAllocateTensors", calls.allocate_tensors));
  TRY(library.Bind("TfLiteInterpreterGetInputTensor", calls.input_tensor));
  TRY(library.Bind("TfLiteInterpreterGetOutputTensorCount", calls.output_tensor_count));
  TRY(library.Bind("TfLiteInterpreterGetOutputTensor", calls.output_tensor));
  TRY(library.Bind("TfLiteInterpreterInvoke", calls.invoke));
  TRY(library.Bind("TfLiteTensorType", calls.tensor_type));
  TRY(library.Bind("TfLiteTensorNumDims", calls.tensor_dimension_count));
  TRY(library.Bind("TfLiteTensorDim", calls.tensor_dimension));
  TRY(library.Bind("TfLiteTensorByteSize", calls.tensor_byte_size));
  TRY(library.Bind("TfLiteTensorData", calls.tensor_data));
  TRY(library.Bind("TfLiteTensorQuantizationParams", calls.tensor_quantization));
  TRY(library.Bind("TfLiteTensorCopyFromBuffer", calls.tensor_copy_from_buffer));
  return {};
}

}  // namespace

// Takes sole ownership of the table, which is const from here on.
TfLiteRuntime::TfLiteRuntime(std::unique_ptr<const Functions> functions)
    : functions_(std::move(functions)) {}

// Destroying the unique_ptr needs the full definition of Functions, which this file has.
TfLiteRuntime::~TfLiteRuntime() = default;

Result<std::shared_ptr<const TfLiteRuntime>> TfLiteRuntime::Installed() {
  return OpenInstalledRuntime<TfLiteRuntime>("libtensorflowlite_c.so");
}

Result<std::shared_ptr<const TfLiteRuntime>> TfLiteRuntime::Open(const std::string& path) {
  // Kept loaded: the library's thread pool may still be winding down when the process ends.
  return OpenRuntime<TfLiteRuntime>(path, {.keep_loaded = true}, "TensorFlow Lite library",
                                    BindFunctions);
}

}  // namespace velmor::inference
