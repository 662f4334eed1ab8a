// The settings file of a model directory, "settings.config", and the post-processing that a
// model's output format and method choose by default.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/common/data_kind.h"
#include "devices/video/inference/candidate.h"
#include "platform/models/model_folder.h"
#include "value/record.h"

namespace velmor::inference {

using models::kSettingsFile;

struct Normalization {
  bool enable = false;  // All three channels into one range.
  double range_min = 0;
  double range_max = 0;
  bool enable_rgb = false;  // Each channel into its own range; wins over `enable`.
  double r_min = 0;
  double r_max = 0;
  double g_min = 0;
  double g_max = 0;
  double b_min = 0;
  double b_max = 0;

  static constexpr auto kFields = Fields(
      Field("Enable", &Normalization::enable), Field("RangeMin", &Normalization::range_min),
      Field("RangeMax", &Normalization::range_max), Field("EnableRGB", &Normalization::enable_rgb),
      Field("RMin", &Normalization::r_min), Field("RMax", &Normalization::r_max),
      Field("GMin", &Normalization::g_min), Field("GMax", &Normalization::g_max),
      Field("BMin", &Normalization::b_min), Field("BMax", &Normalization::b_max));
};

struct TfOptions {
  std::string input_operation;  // Empty for the engine's default.
  std::string output_operation;

  static constexpr auto kFields = Fields(Field("InputOperation", &TfOptions::input_operation),
                                         Field("OutputOperation", &TfOptions::output_operation));
};

struct InferenceProperty {
  std::string key_name;  // The base name of the model files.
  std::string engine;
  std::string network;
  std::string recognition_task;
  int image_size = 0;  // Read, but the model itself gives its input size.
  Normalization input_normalization;
  TfOptions tf_options;
  std::string output_format;  // "json", "name", "value", or empty when the file has none.
  std::string method;         // "list", "count", "groupby", "listdistinct" or empty.
  bool include_detection_values = false;
  double confidence = 0;
  devices::DataKind data_kind;

  static constexpr auto kFields = Fields(
      Field("KeyName", &InferenceProperty::key_name), Field("Engine", &InferenceProperty::engine),
      Field("Network", &InferenceProperty::network),
      Field("RecognitionTask", &InferenceProperty::recognition_task),
      Field("ImageSize", &InferenceProperty::image_size).Quoted(),
      Field("InputNormalization", &InferenceProperty::input_normalization),
      Field("TFOptions", &InferenceProperty::tf_options),
      Field("OutputFormat", &InferenceProperty::output_format),
      Field("Method", &InferenceProperty::method),
      Field("IncludeDetectionValues", &InferenceProperty::include_detection_values),
      Field("Confidence", &InferenceProperty::confidence).Quoted(),
      Field("DataKind", &InferenceProperty::data_kind));
};

// The whole text must be one JSON object. The data kind's category becomes "Inference".
Result<InferenceProperty> ParseInferenceProperty(std::string_view text);

// As the loader reads the file: the first JSON value, whatever follows it, and the data kind's
// category as the file gives it.
Result<InferenceProperty> ParseSettings(std::string_view text);

struct PostProcessing {
  CandidateFilter filter;
  CandidateTransform transform;
};

// What a model's readings hold unless a request says otherwise.
Result<PostProcessing> DefaultPostProcessing(const InferenceProperty& property);

}  // namespace velmor::inference
