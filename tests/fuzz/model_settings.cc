// What a model folder's "settings.config" and YOLO metadata file make of any text: settings whose
// default post-processing runs on a few detections, and metadata that decodes an output of the
// size it declares, or a refusal.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/video/inference/settings.h"
#include "devices/video/inference/yolo.h"
#include "value/json.h"

namespace velmor::inference {
namespace {

void RunsItsPostProcessing(const InferenceProperty& property) {
  const Result<PostProcessing> post = DefaultPostProcessing(property);
  if (!post) return;
  std::vector<Candidate> candidates = {
      {.label = "person", .probability = 0.9},
      {.label = "car", .class_index = 1, .probability = 0.4},
      {.label = "person", .probability = 0.7},
  };
  const Value value = post->transform(post->filter(std::move(candidates)));
  if (!json::Encode(value)) std::abort();
}

// Outputs larger than this are left alone: the fuzzer would spend its time filling them.
constexpr int64_t kLargestOutput = 1 << 16;

void DecodesTheOutputItDeclares(const yolo::Metadata& metadata) {
  const yolo::Layer& grid = metadata.output;
  const int64_t cells = int64_t{grid.width} * grid.height;
  if (cells > kLargestOutput || cells * grid.channels_per_block > kLargestOutput) return;
  Tensor tensor{.shape = {grid.height, grid.width, grid.channels_per_block}};
  tensor.values.assign(static_cast<size_t>(cells * grid.channels_per_block), 0.5F);
  const Result<std::vector<Candidate>> found = yolo::HandleYolo({tensor}, metadata, 0);
  if (!found) std::abort();
  for (const Candidate& candidate : *found) {
    const size_t index = static_cast<size_t>(candidate.class_index);
    if (candidate.class_index < 0 || index >= metadata.labels.size()) std::abort();
  }
}

}  // namespace
}  // namespace velmor::inference

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor::inference;  // NOLINT(google-build-using-namespace)
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto property = ParseSettings(text)) RunsItsPostProcessing(*property);
  if (const auto property = ParseInferenceProperty(text)) RunsItsPostProcessing(*property);
  if (const auto metadata = yolo::ParseMetadata(text)) DecodesTheOutputItDeclares(*metadata);
  return 0;
}
