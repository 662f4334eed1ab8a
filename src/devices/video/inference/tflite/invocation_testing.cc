/*
 * Times the interpreter alone, calling the library's functions directly instead of going through
 * the core. The setup is done once and only the invocations lie between the clock readings.
 */
#include "devices/video/inference/tflite/invocation_testing.h"

#include <chrono>
#include <memory>

#include "base/error.h"
#include "devices/video/inference/tflite/functions.h"

namespace velmor::inference {

Result<std::vector<Duration>> TimeBareInvocations(const TfLiteRuntime& runtime,
                                                  const std::string& model, int runs) {
  const TfLiteRuntime::Functions& calls = runtime.Calls();
  const auto model_deleter = [&calls](TfLiteModel* made) { calls.model_delete(made); };
  // Declared before the interpreter and so destroyed after it. The model reads the bytes of
  // `model` in place.
  const std::unique_ptr<TfLiteModel, decltype(model_deleter)> made(
      calls.model_create(model.data(), model.size()), model_deleter);
  if (made == nullptr) return Error("cannot load model");
  const auto interpreter_deleter = [&calls](TfLiteInterpreter* made) {
    calls.interpreter_delete(made);
  };
  // Null options mean the defaults, without a delegate.
  const std::unique_ptr<TfLiteInterpreter, decltype(interpreter_deleter)> interpreter(
      calls.interpreter_create(made.get(), nullptr), interpreter_deleter);
  if (interpreter == nullptr || calls.allocate_tensors(interpreter.get()) != kTfLiteOk) {
    return Error("allocate failed");
  }
  TfLiteTensor* input = calls.input_tensor(interpreter.get(), 0);
  // The tensor's own size makes this fit any input type; as a float, four such bytes are about
  // 3.004.
  const std::vector<char> filled(calls.tensor_byte_size(input), 0x40);
  if (calls.tensor_copy_from_buffer(input, filled.data(), filled.size()) != kTfLiteOk) {
    return Error("failed to copy data to input tensor");
  }

  std::vector<Duration> times;
  // Run 0 is the uncounted one: `runs` of 3 invokes four times and returns three times.
  for (int run = 0; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (calls.invoke(interpreter.get()) != kTfLiteOk) return Error("invoke failed");
    if (run > 0) {
      times.push_back(
          std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start));
    }
  }
  return times;
}

}  // namespace velmor::inference
