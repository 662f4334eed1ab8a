#include "services/control/models/model.h"

#include <algorithm>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/save_stream.h"
#include "base/text.h"
#include "platform/models/model_folder.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr std::string_view kLabelFile = "labels.txt";
constexpr std::string_view kEmbeddedLabelFiles[] = {"dict.txt", kLabelFile,
                                                    "probability-labels-en.txt"};

// Of several label files, the last in the archive counts.
Status ExtractLabelFile(std::string_view network_path, std::string_view label_path) {
  archive::ZipReader zip = TRY(archive::ZipReader::Open(network_path));
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    if (entry->is_folder || std::ranges::count(kEmbeddedLabelFiles, entry->name) == 0) continue;
    TRY(SaveStream(label_path, zip));
  }
  return SetMode(label_path, kFileMode);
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
  property.data_kind.category = "Inference";
  return property;
}

ModelSummary Model::Summarize() const {
  const Result<ModelProperty> property = ReadProperty();
  return {.name = name,
          .version = property ? property->version : 0,
          .edge_tpu_support = FileExists(JoinPath(path, name + "Edge.tflite"))};
}

Status Model::EnsureLabelFile() const {
  const Result<ModelProperty> property = ReadProperty();
  const std::string label_path = JoinPath(path, kLabelFile);
  if (!property || !property->RequiresLabelFile() || FileExists(label_path)) return {};

  const bool extracted = property->IsTensorFlowLiteModel() &&
                         ExtractLabelFile(JoinPath(path, name + ".tflite"), label_path) &&
                         FileExists(label_path);
  if (extracted) return {};
  return Error(kErrMissingLabelFile,
               "missing label file: model requires labels.txt to add labels to inference result");
}

Status Model::MakeZip(std::string_view archive_path) const {
  const std::vector<FolderEntry> files = TRY(ListFiles(path), "walk model {} file tree", name);

  File archive = TRY(File::Create(archive_path), "unable create archive");
  archive::ZipWriter zip(archive);
  for (const FolderEntry& file : files) {
    TRY(zip.AddFile(file.name, file.path), "unable to add file to zip");
  }
  TRY(zip.Close());
  return archive.Close();
}

}  // namespace velmor::control
