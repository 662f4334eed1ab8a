/*
 * Turns the raw output of an engine core into candidates, for whole-picture classification and for
 * object detection. Both models first run the core on the picture and then pick a decoder by the
 * alternative that their metadata variant holds, with the confidence from the settings. Metadata
 * that a model cannot decode becomes a "not supported" error at inference, not at load.
 */
#include "devices/video/inference/component/inference_model.h"

#include "devices/video/inference/classification.h"

namespace velmor::inference {

std::string_view MetadataType(const Metadata& metadata) {
  // One overload for each alternative of the variant, so a new alternative without a name here
  // fails to compile.
  struct Namer {
    std::string_view operator()(const ClassificationMetadata&) const {
      return "ImageClassification";
    }
    std::string_view operator()(const ssd::Metadata&) const { return "ssd"; }
    std::string_view operator()(const yolo::Metadata&) const { return "yolov2"; }
  };
  return std::visit(Namer{}, metadata);
}

Result<std::vector<Candidate>> ClassificationModel::InferImage(std::string_view picture) {
  const ModelOutput output = TRY(parts_.core->Inference(picture));
  const auto* metadata = std::get_if<ClassificationMetadata>(&parts_.metadata);
  // SSD metadata here, for example, gives "ssd task not supported".
  if (metadata == nullptr) {
    return Errorf(kErrNotSupported, "{} task not supported", MetadataType(parts_.metadata));
  }
  return ClassifyImage(output, metadata->labels, parts_.property.confidence);
}

Result<std::vector<Candidate>> ObjectDetectionModel::InferImage(std::string_view picture) {
  const ModelOutput output = TRY(parts_.core->Inference(picture));
  const double confidence = parts_.property.confidence;
  if (const auto* metadata = std::get_if<ssd::Metadata>(&parts_.metadata)) {
    return ssd::HandleSsd(output, *metadata, confidence);
  }
  if (const auto* metadata = std::get_if<yolo::Metadata>(&parts_.metadata)) {
    return yolo::HandleYolo(output, *metadata, confidence);
  }
  // Reached with classification labels, which give "ImageClassification network is not supported".
  return Errorf(kErrNotSupported, "{} network is {}", MetadataType(parts_.metadata),
                kErrNotSupported.text);
}

}  // namespace velmor::inference
