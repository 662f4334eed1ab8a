/*
 * Reads a model folder's settings into typed properties, supplies the label file that some
 * networks need, and packs or fingerprints the folder's files. Both the summary and the label
 * check go through the settings reader, which reads the file afresh on each call. Packing and
 * fingerprinting share one recursive file listing. A model holds no more than its name and path,
 * so a result reflects the disk at the time of the call.
 */
#include "services/control/models/model.h"

#include <algorithm>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/models/model_folder.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr std::string_view kLabelFile = "labels.txt";
constexpr std::string_view kEmbeddedLabelFiles[] = {"dict.txt", kLabelFile,
                                                    "probability-labels-en.txt"};

// Of several label files, the last in the archive counts. A network file that carries no archive
// has no labels.
Status ExtractLabelFile(archive::Extraction& extraction, std::string_view network_path,
                        std::string_view folder) {
  const auto label_file = [](const archive::ZipEntry& entry) -> std::optional<std::string> {
    // The name must equal one of the three exactly: "dict.txt" is written out as "labels.txt",
    // "other.txt" is passed over.
    if (entry.is_folder || std::ranges::count(kEmbeddedLabelFiles, entry.name) == 0) {
      return std::nullopt;
    }
    return std::string(kLabelFile);
  };
  Status extracted = extraction.Extract(network_path, folder, {.target_name = label_file});
  // Both cases end as success, so success does not mean that labels exist; the caller has to look
  // for the file.
  if (extracted.Is(archive::kErrNotZip) || extracted.Is(kErrNotFound)) return {};
  TRY(std::move(extracted), "unzip archive");
  const std::string label_path = JoinPath(folder, kLabelFile);
  // An archive without any of the three names writes no file, and then there is no mode to set.
  return FileExists(label_path) ? SetMode(label_path, kFileMode) : Status();
}

Result<std::vector<FolderEntry>> ListFiles(std::string_view folder) {
  std::vector<FolderEntry> files;
  TRY(WalkFolder(folder, [&files](const FolderEntry& entry) {
    if (!entry.IsFolder()) files.push_back(entry);
    return WalkStep::kContinue;
  }));
  return files;
}

}  // namespace

Status ModelMethod::ReadFrom(const Input& input) {
  TRY(ReadAny(input, name));
  // Case is folded before the comparison, so "GroupBy" is kept as "groupby", while "sum" becomes
  // empty without an error.
  name = AsciiLower(name);
  if (name != "count" && name != "groupby") name.clear();
  return {};
}

bool ModelProperty::IsTensorFlowModel() const { return EqualsIgnoreCase(engine, "TensorFlow"); }

bool ModelProperty::IsTensorFlowLiteModel() const {
  return EqualsIgnoreCase(engine, "TensorFlowLite");
}

bool ModelProperty::RequiresLabelFile() const {
  return (IsTensorFlowModel() || IsTensorFlowLiteModel()) &&
         (EqualsIgnoreCase(recognition_task, "ImageClassification") ||
          EqualsIgnoreCase(network, "SSD"));
}

Result<ModelProperty> Model::ReadProperty() const {
  const std::string settings = TRY(models::ReadSettingsFile(path));
  ModelProperty property = TRY(json::DecodeFirst<ModelProperty>(settings));
  // Set after decoding, so it replaces any category that the settings give.
  property.data_kind.category = "Inference";
  return property;
}

// Unreadable settings do not make this fail, so one broken model cannot spoil a listing. A model
// "m" has Edge TPU support when "mEdge.tflite" lies in its folder.
ModelSummary Model::Summarize() const {
  const Result<ModelProperty> property = ReadProperty();
  return {.name = name,
          .version = property ? property->version : 0,
          .edge_tpu_support = FileExists(JoinPath(path, name + "Edge.tflite"))};
}

Status Model::EnsureLabelFile(archive::Extraction& extraction) const {
  const Result<ModelProperty> property = ReadProperty();
  const std::string label_path = JoinPath(path, kLabelFile);
  // A model whose settings cannot be read passes as needing no labels, and an existing label file
  // is left as it is.
  if (!property || !property->RequiresLabelFile() || FileExists(label_path)) return {};

  // A plain TensorFlow model goes straight to the error, since its labels count only as a file in
  // the folder.
  if (property->IsTensorFlowLiteModel()) {
    TRY(ExtractLabelFile(extraction, JoinPath(path, name + ".tflite"), path));
    if (FileExists(label_path)) return {};
  }
  return Error(kErrMissingLabelFile,
               "missing label file: model requires labels.txt to add labels to inference result");
}

Status Model::MakeZip(std::string_view archive_path) const {
  const std::vector<FolderEntry> files = TRY(ListFiles(path), "walk model {} file tree", name);

  File archive = TRY(File::Create(archive_path), "unable create archive");
  TRY(archive.ChargeToDisk());
  archive::ZipWriter zip(archive);
  for (const FolderEntry& file : files) {
    TRY(zip.AddFile(file.name, file.path), "unable to add file to zip");
  }
  // A zip ends with its directory, so the writer has to finish before the file below it is closed.
  TRY(zip.Close());
  return archive.Close();
}

Result<std::string> Model::Fingerprint() const {
  std::string fingerprint;
  for (const FolderEntry& file : TRY(ListFiles(path))) {
    const FileInfo info = TRY(StatLink(file.path));
    // The nanoseconds tell apart two writes of equal size within one second. A 10-byte "/m/a"
    // changed at 5 s and 7 ns adds "/m/a" and, on the next line, "10 5.7".
    fingerprint += fmt::format("{}\n{} {}.{}\n", file.path, info.size, info.modified_seconds,
                               info.modified_nanoseconds);
  }
  return fingerprint;
}

}  // namespace velmor::control
