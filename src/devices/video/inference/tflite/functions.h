// The TensorFlow Lite functions that the core calls, found in the library by name. The library's
// headers give their declarations.

#pragma once

#include "base/shared_library.h"
#include "devices/video/inference/tflite/runtime.h"
#include "tensorflow/lite/c/c_api.h"

namespace velmor::inference {

// Pointers into the loaded library, with the library itself kept beside them so that they stay
// valid as long as the table does. Taking each type from the header's declaration keeps a call and
// its function in agreement, and since decltype does not evaluate its operand, nothing has to be
// linked.
struct TfLiteRuntime::Functions {
  SharedLibrary library;
  decltype(&TfLiteModelCreate) model_create;
  decltype(&TfLiteModelDelete) model_delete;
  decltype(&TfLiteInterpreterOptionsCreate) options_create;
  decltype(&TfLiteInterpreterOptionsDelete) options_delete;
  decltype(&TfLiteInterpreterOptionsAddDelegate) options_add_delegate;
  decltype(&TfLiteInterpreterOptionsSetErrorReporter) options_set_error_reporter;
  decltype(&TfLiteInterpreterCreate) interpreter_create;
  decltype(&TfLiteInterpreterDelete) interpreter_delete;
  // Has to succeed before a tensor's memory is filled or read.
  decltype(&TfLiteInterpreterAllocateTensors) allocate_tensors;
  decltype(&TfLiteInterpreterGetInputTensor) input_tensor;
  decltype(&TfLiteInterpreterGetOutputTensorCount) output_tensor_count;
  decltype(&TfLiteInterpreterGetOutputTensor) output_tensor;
  decltype(&TfLiteInterpreterInvoke) invoke;
  decltype(&TfLiteTensorType) tensor_type;
  decltype(&TfLiteTensorNumDims) tensor_dimension_count;
  decltype(&TfLiteTensorDim) tensor_dimension;
  decltype(&TfLiteTensorByteSize) tensor_byte_size;
  decltype(&TfLiteTensorData) tensor_data;
  // Returns the scale and the zero point by value.
  decltype(&TfLiteTensorQuantizationParams) tensor_quantization;
  decltype(&TfLiteTensorCopyFromBuffer) tensor_copy_from_buffer;
};

}  // namespace velmor::inference
