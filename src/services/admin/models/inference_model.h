// Inference-model packages as the coordinator keeps them: zip files that hold a trained model, its
// labels and "settings.config", the model settings that the video manager reads. This module
// checks the parameters that users edit, keeps the settings as a map so that keys it does not know
// survive a change, reads the settings out of a package, and writes new packages: a standard
// (TensorFlow) or lite (TensorFlow Lite) one from model files, or the next version of a package
// with changed settings.
//
// The writers put the zip into a work file beside the target and rename it into place; from the
// moment the writing begins, the work file is removed on every way out, so a failure leaves
// nothing behind and the old package is never touched.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "base/scratch_file.h"
#include "platform/models/model_folder.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::admin {

inline constexpr std::string_view kEngineTensorFlow = "TensorFlow";
inline constexpr std::string_view kEngineTensorFlowLite = "TensorFlowLite";
inline constexpr std::string_view kTaskObjectDetection = "ObjectDetection";
inline constexpr std::string_view kTaskImageClassification = "ImageClassification";
inline constexpr std::string_view kSettingsEntry = models::kSettingsFile;
inline constexpr std::string_view kLabelsEntry = "labels.txt";

// The parameters as users edit them, and as a settings read answers them.
struct InfModelParams {
  std::string engine;  // Empty leaves the stored engine.
  std::string recognition_task;
  std::string model_name;
  int64_t version = 0;
  std::string method;
  std::string confidence;  // A decimal text, kept as a text.
  std::string output_format;
  bool include_detection_values = false;

  // The first failure of the rules, in their order: "modelName missing", "outputFormat missing",
  // "confidence missing", "method missing", "invalid method, <m>", "invalid outputFormat, <f>",
  // "invalid recognitionTask, <t>", "invalid confidence, <c>".
  Status Validate() const;

  static constexpr auto kFields = Fields(
      Field("engine", &InfModelParams::engine),
      Field("recognitionTask", &InfModelParams::recognition_task),
      Field("modelName", &InfModelParams::model_name), Field("version", &InfModelParams::version),
      Field("method", &InfModelParams::method), Field("confidence", &InfModelParams::confidence),
      Field("outputFormat", &InfModelParams::output_format),
      Field("includeDetectionValues", &InfModelParams::include_detection_values).OmitEmpty());
};

// The content of "settings.config".
class InfModelConfig {
 public:
  InfModelConfig() = default;
  explicit InfModelConfig(Object settings) : settings_(std::move(settings)) {}

  // New settings from the built-in template, for the engine ("TensorFlow" drops "Network"; any
  // other engine gives the template's "TensorFlowLite") and the task.
  static Result<InfModelConfig> Make(std::string_view engine, std::string_view task);
  // Fails unless `text` is a JSON object.
  static Result<InfModelConfig> Parse(std::string_view text);

  // "KeyName" and "Engine": errors "<key> missing" and "<key> is not a string".
  Result<std::string> ModelName() const;
  Result<std::string> Engine() const;
  // "ObjectDetection" when missing or not a text.
  std::string RecognitionTask() const;
  // The whole part of "Version"; 1 when that is missing, not a number, or not above 0.
  int64_t Version() const;
  void IncrementVersion();
  // The model name alone for version 1, else the name, "." and the version: the stem of the
  // package's file name.
  Result<std::string> ModelNameWithVersion() const;

  Result<InfModelParams> GetParams() const;
  // Puts the parameters in, step by step: a new name restarts the version and gets a new data kind
  // "Id"; the same name raises the version. Fails with "can't change Engine" or "can't change
  // RecognitionTask" for a different engine or task, and when the data kind has not its shape; the
  // map is then partly changed.
  Status SetParams(const InfModelParams& params);

  // JSON with one tab for each level and the keys in byte order.
  Result<std::string> Encode() const;

  const Object& Map() const { return settings_; }

 private:
  Object settings_;
};

// The length of the built-in settings, for estimating the size of a package.
size_t SettingsTemplateSize();

// The settings of a package; empty settings when it has no "settings.config". Both this and
// UpdateConfigInModel() fail with kErrTooLarge for a package of more than
// models::kMostPackageEntries entries.
Result<InfModelConfig> ExtractConfigFromModel(std::string_view package);

// The model files that go into a package; each may be absent.
struct ModelFiles {
  Reader* meta = nullptr;
  Reader* pb = nullptr;
  Reader* tflite = nullptr;
  Reader* edge = nullptr;
  Reader* label = nullptr;
};

// The stem of a package's file name less a last "." and whole number above 0: "people" for both
// "people.zip" and "people.3.zip".
std::string PackageModelName(std::string_view package);

// Writes the next version of `package` into `work` and renames it, in the package's folder, to
// `ModelNameWithVersion` and ".zip": every entry in its order but "settings.config", model files
// renamed to a new model name and given new content where `files` has it, "labels.txt" from a
// given label file less its first line and "background" lines; "settings.config" last. A given file
// that the old package lacks is not added.
Status UpdateConfigInModel(std::string_view package, ScratchFile work,
                           const InfModelConfig& settings, const ModelFiles& files);

// A new standard package at `target`: "settings.config", the model name with ".pb", with ".meta"
// when given, and "labels.txt" when given. `files.pb` is needed.
Status GenerateStdInfModel(std::string_view target, ScratchFile work, const InfModelParams& params,
                           const ModelFiles& files);

// A new lite package at `target`: "settings.config", the model name with ".tflite", "labels.txt"
// when given, and the model name with "Edge.tflite" when given. `files.tflite` is needed.
Status GenerateLiteInfModel(std::string_view target, ScratchFile work, const InfModelParams& params,
                            const ModelFiles& files);

}  // namespace velmor::admin
