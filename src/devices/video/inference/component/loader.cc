/*
 * Builds a ready model from a folder by reading its settings, then the model file into a
 * configured engine core, then the labels or metadata. That order decides which error a folder
 * with several faults reports. Engine cores come from the makers in Engines, so the steps are the
 * same for installed libraries and for test doubles. The core is made before the metadata is read,
 * so a metadata failure has to unload it before the error is returned.
 */
#include "devices/video/inference/component/loader.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "devices/video/inference/model_component.h"
#include "platform/models/package.h"
#ifdef VELMOR_TENSORFLOW_LITE
#include "devices/video/inference/tflite/core.h"
#endif
#ifdef VELMOR_TENSORFLOW
#include "devices/video/inference/tensorflow/core.h"
#endif

namespace velmor::inference {
namespace {

// Engine names are compared after lowering their case, so these must stay in lower case.
constexpr std::string_view kTensorFlow = "tensorflow";
constexpr std::string_view kTensorFlowLite = "tensorflowlite";
constexpr std::string_view kLabelsFile = "labels.txt";
// A load holds every inference of the manager, so the files of a model's folder are read only as
// regular files, which a pipe or a device there cannot hold and a huge file cannot fill memory
// with: a model file no larger than a package can unpack, and label and metadata files, which name
// each class once, of a few kilobytes for thousands of classes.
constexpr size_t kLargestMetadataFile = 4 << 20;

// Ignores case, unlike the exact comparisons that set the core's task and choose the model class.
// A task spelled "imageclassification" therefore reads labels.txt but becomes an object detection
// model.
bool IsClassificationTask(const InferenceProperty& property) {
  return EqualsIgnoreCase(property.recognition_task, kImageClassification);
}

// The file of the Edge TPU's compilation of the model is taken while an accelerator is attached.
std::string ModelFile(std::string_view folder, const InferenceProperty& property,
                      const std::string& engine, const EdgeTpuRuntime& edge_tpus) {
  // The accelerator plays no part for TensorFlow: a KeyName "m" gives "m.pb".
  if (engine == kTensorFlow) return JoinPath(folder, property.key_name + ".pb");
  if (edge_tpus.HasEdgeTpu()) {
    const std::string compiled = JoinPath(folder, property.key_name + "Edge.tflite");
    // A folder without a regular "mEdge.tflite" falls back to "m.tflite" even with an accelerator
    // attached. Without an accelerator the compiled file is not considered at all.
    if (const Result<FileInfo> info = Stat(compiled); info && info->type == FileType::kRegular) {
      return compiled;
    }
  }
  return JoinPath(folder, property.key_name + ".tflite");
}

// Normalization by channel wins when both kinds are enabled. With neither enabled the core keeps
// its own default. The setters can refuse a range, and their status is passed on.
Status ConfigureTfLite(LiteCore& core, const InferenceProperty& property) {
  if (property.recognition_task == kImageClassification) core.SetTask(property.recognition_task);
  const Normalization& normalization = property.input_normalization;
  if (normalization.enable_rgb) {
    return core.SetInputNormalizationRgb(normalization.r_min, normalization.r_max,
                                         normalization.g_min, normalization.g_max,
                                         normalization.b_min, normalization.b_max);
  }
  if (normalization.enable) {
    return core.SetInputNormalization(normalization.range_min, normalization.range_max);
  }
  return {};
}

Status ConfigureGraph(GraphCore& core, const InferenceProperty& property) {
  // An empty name means that the settings do not give one, so the core is left to its own choice.
  if (!property.tf_options.input_operation.empty()) {
    core.SetInputOpName(property.tf_options.input_operation);
  }
  if (!property.tf_options.output_operation.empty()) {
    core.SetOutputOpName(property.tf_options.output_operation);
  }
  const Normalization& normalization = property.input_normalization;
  // Checked before the plain range, so settings that enable both are refused rather than loaded
  // with the channel ranges ignored.
  if (normalization.enable_rgb) {
    return Error("channel based normalization not supported for TensorFlow model");
  }
  if (normalization.enable) {
    return core.SetInputNormalization(normalization.range_min, normalization.range_max);
  }
  return {};
}

// The core, loaded and configured.
Result<std::unique_ptr<ModelCore>> LoadCore(std::string_view folder,
                                            const InferenceProperty& property,
                                            const Engines& engines) {
  // The lowered copy is only for comparing. The error below quotes the engine as the settings
  // spell it.
  const std::string engine = AsciiLower(property.engine);
  if (engine != kTensorFlow && engine != kTensorFlowLite) {
    return Errorf(kErrNotSupported, "model file: engine {} is {}", property.engine,
                  kErrNotSupported.text);
  }
  // The file is read before the engine is looked up, so a missing model file is reported even by a
  // build that lacks the engine.
  std::string model = TRY(ReadRegularFile(ModelFile(folder, property, engine, *engines.edge_tpus),
                                          models::kLargestUnpackedPackage),
                          "model file");

  if (engine == kTensorFlow) {
    // An empty maker stands for an engine that this build does not have. Calling an empty
    // std::function would throw, so it is tested first.
    if (!engines.tensorflow) return Error("model file: this build has no TensorFlow engine");
    std::unique_ptr<GraphCore> core = TRY(engines.tensorflow(), "model file");
    TRY(core->Load(std::move(model)), "model file");
    if (Status configured = ConfigureGraph(*core, property); !configured) {
      // The configuration error is the one worth reporting, so the result of the unload is
      // dropped.
      static_cast<void>(core->Unload());
      return configured.error().Wrap("config model");
    }
    return std::unique_ptr<ModelCore>(std::move(core));
  }
  if (!engines.tensorflow_lite) {
    return Error("model file: this build has no TensorFlow Lite engine");
  }
  std::unique_ptr<LiteCore> core = TRY(engines.tensorflow_lite(*engines.edge_tpus), "model file");
  TRY(core->Load(std::move(model)), "model file");
  TRY(ConfigureTfLite(*core, property), "config model");
  return std::unique_ptr<ModelCore>(std::move(core));
}

Result<Metadata> LoadMetadata(std::string_view folder, const InferenceProperty& property) {
  // Classification and SSD models share labels.txt. Anything else, including settings with no
  // network, is taken for YOLO, and with the KeyName "m" reads "m.meta".
  const bool labelled = IsClassificationTask(property) || EqualsIgnoreCase(property.network, "SSD");
  const std::string text = TRY(ReadRegularFile(
      JoinPath(folder, labelled ? std::string(kLabelsFile) : property.key_name + ".meta"),
      kLargestMetadataFile));
  // Asked before the network, so a classification task whose network is "SSD" still gets
  // classification metadata.
  if (IsClassificationTask(property)) {
    return Metadata(ClassificationMetadata{TRY(ParseIndexLabels(text))});
  }
  if (labelled) return Metadata(ssd::Metadata{TRY(ParseIndexLabels(text))});
  return Metadata(TRY(yolo::ParseMetadata(text)));
}

// A core that the later steps refuse is released at once, not when the error is dropped.
Result<ModelParts> LoadParts(std::string_view folder, InferenceProperty property,
                             const Engines& engines) {
  std::unique_ptr<ModelCore> core = TRY(LoadCore(folder, property, engines));
  // Not wrapped in TRY, because the core has to be unloaded before the error is returned.
  Result<Metadata> metadata = LoadMetadata(folder, property);
  if (!metadata) {
    static_cast<void>(core->Unload());
    return metadata.error().Wrap("metadata file");
  }
  // The settings are moved only here, since both steps above still read them.
  return ModelParts{std::move(property), std::move(metadata).Take(), std::move(core)};
}

}  // namespace

// The Edge TPU runtime is looked up now, but the engine libraries only when a maker is called, so
// building this value cannot fail for want of a library.
Engines InstalledEngines() {
  Engines engines{.edge_tpus = &EdgeTpuRuntime::Installed()};
#ifdef VELMOR_TENSORFLOW_LITE
  engines.tensorflow_lite =
      [](const EdgeTpuRuntime& edge_tpus) -> Result<std::unique_ptr<LiteCore>> {
    return std::make_unique<TfLiteCore>(TRY(TfLiteRuntime::Installed()), edge_tpus);
  };
#endif
#ifdef VELMOR_TENSORFLOW
  engines.tensorflow = []() -> Result<std::unique_ptr<GraphCore>> {
    return std::make_unique<TfCore>(TRY(TensorFlowRuntime::Installed()));
  };
#endif
  return engines;
}

Result<std::unique_ptr<InferenceModel>> InferenceModelFromPath(std::string_view folder,
                                                               const Engines& engines) {
  InferenceProperty property = TRY(GetSettingsAt(folder), "get model settings at {}", folder);
  // Tested before the engine is matched, so that Tesseract gets its own message instead of the
  // general one for unknown engines.
  if (EqualsIgnoreCase(property.engine, "Tesseract")) {
    return Errorf(kErrNotSupported, "Tesseract model is {} from 6.2", kErrNotSupported.text);
  }
  const std::string engine = AsciiLower(property.engine);
  // The task must match exactly here. An unknown engine takes the object detection path below,
  // whatever its task, and LoadCore refuses it there.
  if ((engine == kTensorFlow || engine == kTensorFlowLite) &&
      property.recognition_task == kImageClassification) {
    return std::unique_ptr<InferenceModel>(std::make_unique<ClassificationModel>(
        TRY(LoadParts(folder, std::move(property), engines))));
  }
  return std::unique_ptr<InferenceModel>(
      std::make_unique<ObjectDetectionModel>(TRY(LoadParts(folder, std::move(property), engines))));
}

}  // namespace velmor::inference
