// Runs frozen TensorFlow graphs (".pb" files) on pictures: the encoded picture goes through a small
// graph of the library's own decoding and scaling operations into the model's input, and the first
// output of the model's output operation comes back.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "devices/video/inference/model_core.h"
#include "devices/video/inference/tensorflow/runtime.h"

struct TF_Graph;
struct TF_Session;

namespace velmor::inference {

inline constexpr ErrorKind kErrOpNotFound{"operation not found"};

// The most items of an output's outermost dimension, each of which becomes a tensor of its own:
// the decoders take four lists, one row of scores or a grid for each picture of a batch.
inline constexpr int64_t kMostOutputItems = 1 << 16;

// How a picture becomes the model's input: scaled to `width` by `height`, and its channel values
// 0 and 255 mapped to `min` and `max`.
struct TfNormalizeOptions {
  int64_t width = 0;
  int64_t height = 0;
  float max = 1;
  float min = 0;

  // What the normalisation subtracts from each value, then divides it by.
  float Mean() const { return (0.5F - (max + min) * 0.5F / (max - min)) * 255.0F; }
  float Scale() const { return 255.0F / (max - min); }
};

class TfCore final : public GraphCore {
 public:
  explicit TfCore(std::shared_ptr<const TensorFlowRuntime> runtime);
  ~TfCore() override;

  TfCore(const TfCore&) = delete;
  TfCore& operator=(const TfCore&) = delete;

  // Imports the graph and opens a session on it; fails with the library's words. A core that is
  // loaded already keeps its graph.
  Status Load(std::string model) override;

  // Finds the input operation (the one named by SetInputOpName(), else "input", else the first
  // placeholder in the graph's order) and the output operation (named, else "output", else the
  // graph's last), feeds the normalised picture to the one and gives the first output of the
  // other, one tensor for each item of its outermost dimension. Fails with "nil tensorflow graph"
  // when not loaded, "input operation not found", "output operation not found", "failed to infer
  // image size: ..." for an input that is not of pictures, "invalid option: ..." for one of
  // unknown size, the library's words for a picture that it cannot decode, and kErrTooLarge for an
  // output of more than kMostOutputItems items.
  Result<ModelOutput> Inference(std::string_view picture) override;

  std::string_view Type() const override { return "tensorflow"; }

  // Closes the session and drops the graph. Never fails.
  Status Unload() override;

  void SetInputOpName(std::string name) override { input_op_name_ = std::move(name); }
  void SetOutputOpName(std::string name) override { output_op_name_ = std::move(name); }
  Status SetInputNormalization(double min, double max) override;

 private:
  struct Loaded;

  std::shared_ptr<const TensorFlowRuntime> runtime_;
  std::unique_ptr<Loaded> loaded_;
  std::string input_op_name_;
  std::string output_op_name_;
  bool normalize_pixels_ = false;
  float norm_min_ = 0;
  float norm_max_ = 0;
};

}  // namespace velmor::inference
