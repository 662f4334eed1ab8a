// One inference model: a folder with its settings, its network and perhaps its labels.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/archive/zip_reader.h"
#include "base/result.h"
#include "services/control/datakinds/data_kind_cache.h"
#include "value/record.h"

namespace velmor::control {

inline constexpr ErrorKind kErrMissingLabelFile{"missing label file"};

// How detections become a reading: "count" or "groupby". Any other text reads as empty.
struct ModelMethod {
  Status ReadFrom(const Input& input);
  void WriteTo(Output& output) const { WriteAny(output, name); }

  std::string name;
};

// As much of "settings.config" as the control manager understands.
struct ModelProperty {
  bool IsTensorFlowModel() const;
  bool IsTensorFlowLiteModel() const;
  bool RequiresLabelFile() const;

  std::string key_name;
  int64_t version = 1;
  std::string engine;
  std::string network;
  std::string recognition_task;
  int64_t image_size = 0;
  ModelMethod method;
  bool include_detection_values = false;
  double confidence = 0;
  DataKind data_kind;

  static constexpr auto kFields =
      Fields(Field("KeyName", &ModelProperty::key_name), Field("Version", &ModelProperty::version),
             Field("Engine", &ModelProperty::engine), Field("Network", &ModelProperty::network),
             Field("RecognitionTask", &ModelProperty::recognition_task),
             Field("ImageSize", &ModelProperty::image_size).Quoted(),
             Field("Method", &ModelProperty::method),
             Field("IncludeDetectionValues", &ModelProperty::include_detection_values),
             Field("Confidence", &ModelProperty::confidence).Quoted(),
             Field("DataKind", &ModelProperty::data_kind));
};

struct ModelSummary {
  std::string name;
  int64_t version = 0;  // 0 when the settings cannot be read.
  bool edge_tpu_support = false;

  static constexpr auto kFields =
      Fields(Field("Name", &ModelSummary::name), Field("Version", &ModelSummary::version),
             Field("EdgeTPUSupport", &ModelSummary::edge_tpu_support));
};

// The network's files are looked for under the model's name, whatever "KeyName" says.
struct Model {
  Result<ModelProperty> ReadProperty() const;
  ModelSummary Summarize() const;

  // When the model needs labels and has none, takes them from the archive that a TensorFlow Lite
  // file carries at its end, through the `extraction` that unpacked the package, so that they count
  // against its bound. Fails with kErrMissingLabelFile when there are none, and as "unzip archive:
  // ..." when they cannot be written.
  Status EnsureLabelFile(archive::Extraction& extraction) const;

  // Writes every file, those of sub-folders too, to the top level of a new archive, charged to
  // the disk's room.
  Status MakeZip(std::string_view archive_path) const;

  // What changes whenever one of the model's files does: the path, size and time of each.
  Result<std::string> Fingerprint() const;

  std::string name;
  std::string path;
};

}  // namespace velmor::control
