/*
 * Turns model parameters into a settings map and streams that map, with the model files, into zip
 * packages. InfModelConfig carries the data: Make() or Parse() fills its map, SetParams() edits
 * it, Encode() gives the text that the writers store. A change to a package runs from
 * ExtractConfigFromModel() through SetParams() to UpdateConfigInModel(), which takes the old model
 * name from the file name and the new one from the settings. The functions share no changing
 * state. None of them calls Validate(), so checking the parameters first is up to the caller.
 */
#include "services/admin/models/inference_model.h"

#include <cmath>

#include "base/archive/zip_directory.h"
#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The reading of settings and the rewrite open packages with the same limit, so a package that one
// refuses for its entry count does not get through the other.
constexpr archive::ZipReadOptions kPackageEntries{.max_entries = models::kMostPackageEntries};

// The data kind "Id" is replaced as soon as the model is named, so any value serves here. The
// text's length, 443 bytes, is part of the expected size of an update, which its progress shows.
constexpr std::string_view kTemplate = R"({
	"RecognitionTask": "ObjectDetection",
	"Engine": "TensorFlowLite",
	"Method": "groupby",
	"KeyName": "",
	"IncludeDetectionValues": true,
	"Confidence": "0.3",
	"Network": "SSD",
	"OutputFormat": "name",
	"DataKind": {
		"Id": "5f0c7e54-1f3a-4d2b-9c8e-3a6b2d4e8f10",
		"Name": "",
		"DisplayName": [
			{
				"Lang": "Default",
				"Value": ""
			}
		],
		"DeviceType": "Camera",
		"DataPoint": {
			"Name": "",
			"Type": "string"
		}
	}
})";

// Label files are read a line at a time; a longer line fails the update.
constexpr size_t kLongestLabelLine = 64 * 1024;

constexpr std::string_view kMethodCount = "count";
constexpr std::string_view kMethodGroupBy = "groupby";

// A missing key and a value of the wrong type give different errors. An empty text is no error:
// the template's "KeyName" reads as "".
Result<std::string> TextMember(const Object& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return Errorf("{} missing", key);
  const std::string* text = found->second.IfText();
  if (text == nullptr) return Errorf("{} is not a string", key);
  return *text;
}

// Nothing is converted: a text "true" counts as a wrong type, not as a flag.
Result<bool> BoolMember(const Object& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return Errorf("{} missing", key);
  const bool* flag = found->second.IfBool();
  if (flag == nullptr) return Errorf("{} is not a boolean", key);
  return *flag;
}

// The pointer leads into `map` itself, so SetParams() edits nested settings in place through it.
// It must not be used after its entry is removed.
Result<Object*> ObjectMember(Object& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return Errorf("{} missing", key);
  if (!found->second.IsObject()) return Errorf("{} is not a map[string]", key);
  return &found->second.MutableObject();
}

// A parsed number can sit in a Value in any of four forms, so each is tried. A number written as a
// text gives none. Whole numbers beyond 2^53 may be rounded in the double.
std::optional<double> NumberOf(const Value& value) {
  if (const int64_t* number = value.IfInt()) return static_cast<double>(*number);
  if (const uint64_t* number = value.IfUint()) return static_cast<double>(*number);
  if (const double* number = value.IfDouble()) return *number;
  if (const float* number = value.IfFloat32()) return *number;
  return std::nullopt;
}

// "int" for "value", "json" for "json", "string" for "name"; none for any other format.
std::optional<std::string_view> DataPointType(std::string_view output_format) {
  // SetParams() keeps the stored data point type when this returns none, so a new output format
  // needs a line here to get a type of its own.
  if (output_format == "value") return "int";
  if (output_format == "json") return "json";
  if (output_format == "name") return "string";
  return std::nullopt;
}

// The content is borrowed: the reader belongs to the caller and must live until the package is
// written.
struct NamedReader {
  std::string name;
  Reader* content;
};

archive::ZipEntry EntryNamed(std::string name) {
  return {.name = std::move(name), .name_only = true};
}

// Writes the zip into `work` and renames it to `target`; `work` goes on any failure.
Status WriteInfModel(std::string_view target, ScratchFile work, const std::string& settings,
                     const std::vector<NamedReader>& entries) {
  // The settings go in first, then the entries in the order given. Since `work` is taken by value,
  // an early return from any step destroys it here.
  archive::ZipWriter zip(work.Get());
  TRY(zip.AddText(EntryNamed(std::string(kSettingsEntry)), settings));
  for (const NamedReader& entry : entries) TRY(zip.Add(EntryNamed(entry.name), *entry.content));
  // Closing comes before the rename because a zip ends with its directory: a file renamed earlier
  // would stand at `target` without the part that readers need to find its entries.
  TRY(zip.Close());
  return work.RenameToNew(target);
}

Status GenerateInfModel(std::string_view target, ScratchFile work, const InfModelConfig& settings,
                        const std::vector<NamedReader>& entries) {
  const std::string text = TRY(settings.Encode());
  return WriteInfModel(target, std::move(work), text, entries);
}

// The lines of a new label file, read as they are written into the package: all but the first and
// those that read "background", each ended by a line feed. A label file may be as large as an
// upload, so only its line at hand is held.
class KeptLabels final : public Reader {
 public:
  explicit KeptLabels(Reader& labels) : input_(labels) {}

  Result<size_t> Read(std::span<char> buffer) override {
    while (offset_ == line_.size()) {
      if (ended_) return 0;
      // The extra byte leaves room for the line feed after a text of exactly 65536 bytes.
      std::string line = TRY(input_.ReadLine(kLongestLabelLine + 1));
      // Only the end of the input gives an empty line here, as a blank line still holds its line
      // feed. A blank line is therefore kept as a label, unless it is the first.
      if (line.empty()) {
        ended_ = true;
        return 0;
      }
      // The line feed must go first: "car\r\n" becomes "car\r" and then "car". In the other order
      // the carriage return would stay, and "background\r\n" would not be recognised.
      const std::string_view text = TrimSuffix(TrimSuffix(line, "\n"), "\r");
      if (text.size() > kLongestLabelLine) return Error(kErrTooLarge, "label line too long");
      // The exchange stands on the left so that it runs for each line. With the operands swapped,
      // a first line "background" would leave `first_` true, and the label after it would be
      // dropped too.
      if (std::exchange(first_, false) || text == "background") continue;
      line_ = std::string(text) + "\n";
      offset_ = 0;
    }
    // A small buffer takes part of the line, and `offset_` marks where the next call goes on: with
    // 4 bytes of room, "person\n" leaves as "pers" and then "on\n".
    const size_t count = line_.copy(buffer.data(), buffer.size(), offset_);
    offset_ += count;
    return count;
  }

 private:
  BufferedReader input_;
  std::string line_;
  size_t offset_ = 0;
  bool first_ = true;
  bool ended_ = false;
};

// Only the rewrite of a package filters its labels this way; the two generators store the label
// file as it is given.
Status CopyLabels(Reader& labels, archive::ZipWriter& zip) {
  KeptLabels kept(labels);
  return zip.Add(EntryNamed(std::string(kLabelsEntry)), kept);
}

}  // namespace

// An empty task is checked as object detection. There "count" goes with "json" or "value", and
// "groupby" with "json" or "name", so "count" with "name" fails as an invalid outputFormat. Engine
// and version are not checked.
Status InfModelParams::Validate() const {
  if (model_name.empty()) return Error("modelName missing");
  if (output_format.empty()) return Error("outputFormat missing");
  if (confidence.empty()) return Error("confidence missing");
  if (recognition_task.empty() || recognition_task == kTaskObjectDetection) {
    if (method.empty()) return Error("method missing");
    bool accepted = false;
    if (method == kMethodCount) {
      accepted = output_format == "json" || output_format == "value";
    } else if (method == kMethodGroupBy) {
      accepted = output_format == "json" || output_format == "name";
    } else {
      return Errorf("invalid method, {}", method);
    }
    if (!accepted) return Errorf("invalid outputFormat, {}", output_format);
  } else if (recognition_task == kTaskImageClassification) {
    // Image classification does not look at the method, which may even be empty.
    if (output_format != "json" && output_format != "name") {
      return Errorf("invalid outputFormat, {}", output_format);
    }
  } else {
    return Errorf("invalid recognitionTask, {}", recognition_task);
  }
  const Result<double> number = ParseFloat(confidence);
  // The finite test is needed for NaN, which is neither <= 0 nor >= 1 and would pass the range
  // alone. Both bounds are excluded: "0.3" passes, "0" and "1" fail.
  if (!number || !std::isfinite(*number) || *number <= 0 || *number >= 1) {
    return Errorf("invalid confidence, {}", confidence);
  }
  return {};
}

// An unknown engine is no error: the template's own engine and "Network" simply stay. The task is
// stored unchecked.
Result<InfModelConfig> InfModelConfig::Make(std::string_view engine, std::string_view task) {
  InfModelConfig config = TRY(Parse(kTemplate));
  config.settings_["RecognitionTask"] = Value(task);
  if (engine == kEngineTensorFlow) {
    config.settings_["Engine"] = Value(engine);
    config.settings_.erase("Network");
  } else if (engine == kEngineTensorFlowLite) {
    config.settings_["Engine"] = Value(engine);
  }
  return config;
}

// No key is looked for here. Settings that lack one still load, and the lack shows only when a
// getter, GetParams() or SetParams() asks for it.
Result<InfModelConfig> InfModelConfig::Parse(std::string_view text) {
  Value parsed = TRY(json::Parse(text));
  if (!parsed.IsObject()) return Error("settings are not a JSON object");
  return InfModelConfig(parsed.Members());
}

Result<std::string> InfModelConfig::ModelName() const { return TextMember(settings_, "KeyName"); }
Result<std::string> InfModelConfig::Engine() const { return TextMember(settings_, "Engine"); }

std::string InfModelConfig::RecognitionTask() const {
  Result<std::string> task = TextMember(settings_, "RecognitionTask");
  return task ? *task : std::string(kTaskObjectDetection);
}

// Gives 2 for 2.9, and 1 for 0.5, whose whole part is 0. Infinity and NaN are sorted out before
// the conversion, as they have no whole part.
int64_t InfModelConfig::Version() const {
  const auto found = settings_.find("Version");
  if (found == settings_.end()) return 1;
  const std::optional<double> number = NumberOf(found->second);
  if (!number || !std::isfinite(*number)) return 1;
  const auto whole = TruncateOrLowest<int64_t>(*number);
  return whole > 0 ? whole : 1;
}

// A missing "Version" counts as 1, so the first increment stores 2.
void InfModelConfig::IncrementVersion() { settings_["Version"] = Value(Version() + 1); }

// PackageModelName() undoes this naming: "people" at version 3 gives "people.3", which it cuts
// back to "people". A change to one needs the same change in the other.
Result<std::string> InfModelConfig::ModelNameWithVersion() const {
  std::string name = TRY(ModelName());
  const int64_t version = Version();
  if (version == 1) return name;
  return fmt::format("{}.{}", name, version);
}

// One missing or mistyped key fails the whole read, with the error of the first such key in the
// order below. The task and the version cannot fail, as they have defaults.
Result<InfModelParams> InfModelConfig::GetParams() const {
  std::string engine = TRY(TextMember(settings_, "Engine"));
  std::string model_name = TRY(TextMember(settings_, "KeyName"));
  std::string method = TRY(TextMember(settings_, "Method"));
  std::string confidence = TRY(TextMember(settings_, "Confidence"));
  std::string output_format = TRY(TextMember(settings_, "OutputFormat"));
  InfModelParams params{.engine = std::move(engine),
                        .recognition_task = RecognitionTask(),
                        .model_name = std::move(model_name),
                        .version = Version(),
                        .method = std::move(method),
                        .confidence = std::move(confidence),
                        .output_format = std::move(output_format)};
  params.include_detection_values = TRY(BoolMember(settings_, "IncludeDetectionValues"));
  return params;
}

// `params.version` is ignored; the name alone decides. Settings named "people" without a version
// become version 2 when saved again as "people", and go back to version 1 when renamed to "cars".
Status InfModelConfig::SetParams(const InfModelParams& params) {
  // The old name has to be read before the next statement overwrites it, since the version and the
  // data kind "Id" both depend on the comparison.
  const Result<std::string> old_name = TextMember(settings_, "KeyName");
  const bool renamed = !old_name || *old_name != params.model_name;
  settings_["KeyName"] = Value(params.model_name);
  if (renamed) {
    settings_.erase("Version");
  } else {
    IncrementVersion();
  }
  const std::string engine = TRY(TextMember(settings_, "Engine"));
  if (!params.engine.empty() && params.engine != engine) return Error("can't change Engine");
  if (!params.recognition_task.empty() && params.recognition_task != RecognitionTask()) {
    return Error("can't change RecognitionTask");
  }
  settings_["Method"] = Value(params.method);
  settings_["Confidence"] = Value(params.confidence);
  settings_["OutputFormat"] = Value(params.output_format);
  settings_["IncludeDetectionValues"] = Value(params.include_detection_values);

  Object& data_kind = *TRY(ObjectMember(settings_, "DataKind"));
  // Versions of one model share their data kind "Id"; only a rename draws a new one. For new
  // settings this replaces the template's, whose empty name differs from any real one.
  if (renamed) data_kind["Id"] = Value(Uuid::Random().ToString());
  data_kind["Name"] = Value(params.model_name);
  const auto display = data_kind.find("DisplayName");
  if (display == data_kind.end()) return Error("DisplayName missing");
  if (!display->second.IsList()) return Error("DisplayName is not an array");
  List& names = display->second.MutableList();
  // Only the first display name follows the model name; further ones keep their text. An empty
  // list is accepted and stays empty.
  if (!names.empty()) {
    if (!names.front().IsObject()) return Error("DispName item missing");
    names.front().MutableObject()["Value"] = Value(params.model_name);
  }
  Object& data_point = *TRY(ObjectMember(data_kind, "DataPoint"));
  data_point["Name"] = Value(params.model_name);
  if (const std::optional<std::string_view> type = DataPointType(params.output_format)) {
    data_point["Type"] = Value(*type);
  }
  return {};
}

Result<std::string> InfModelConfig::Encode() const {
  return json::Encode(Value(settings_), {.indent = "\t"});
}

size_t SettingsTemplateSize() { return kTemplate.size(); }

// The first "settings.config" that is not a folder counts. Its size is bounded while it is read,
// because a small packed entry can expand to a very large one.
Result<InfModelConfig> ExtractConfigFromModel(std::string_view package) {
  archive::ZipReader zip = TRY(archive::ZipReader::Open(package, kPackageEntries));
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    if (entry->is_folder || entry->name != kSettingsEntry) continue;
    return InfModelConfig::Parse(TRY(ReadAll(zip, models::kLargestSettingsFile)));
  }
  return InfModelConfig();
}

// At most one number is cut: "a.2.3.zip" gives "a.2". An ending that is no number above 0 belongs
// to the name, so "people.v2.zip" gives "people.v2" and "people.0.zip" gives "people.0".
std::string PackageModelName(std::string_view package) {
  std::string name = BaseName(package);
  std::string_view stem = TrimSuffix(name, ".zip");
  if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) {
    const Result<int64_t> version = ParseInt(stem.substr(dot + 1));
    if (version && *version > 0) stem = stem.substr(0, dot);
  }
  return std::string(stem);
}

// `settings` must already hold the new name and version, as SetParams() leaves them. For
// "people.zip" and settings renamed to "cars", "peopleEdge.tflite" becomes "carsEdge.tflite" and
// the result is "cars.zip" beside the old package.
Status UpdateConfigInModel(std::string_view package, ScratchFile work,
                           const InfModelConfig& settings, const ModelFiles& files) {
  // Entries that stay are copied as they are stored, never inflated: the work of a rewrite is the
  // size of the package, however much its entries would expand.
  const archive::ZipDirectory old = TRY(archive::ZipDirectory::Open(package, kPackageEntries));
  const std::string old_name = PackageModelName(package);
  const std::string new_name = TRY(settings.ModelName());
  const std::string target =
      JoinPath(FolderName(package), TRY(settings.ModelNameWithVersion()) + ".zip");
  const std::string text = TRY(settings.Encode());

  // Entries named after the model, and the files that replace them.
  const std::pair<std::string_view, Reader*> model_files[] = {{".meta", files.meta},
                                                              {".pb", files.pb},
                                                              {".tflite", files.tflite},
                                                              {"Edge.tflite", files.edge}};

  archive::ZipWriter zip(work.Get());
  for (const archive::StoredMember& member : old.Members()) {
    if (member.is_folder) continue;
    // The old settings must not be copied: they would come before the new ones, and
    // ExtractConfigFromModel() takes the first entry of that name.
    if (member.name == kSettingsEntry) continue;
    if (member.name == kLabelsEntry && files.label != nullptr) {
      TRY(CopyLabels(*files.label, zip));
      continue;
    }
    std::string name = member.name;
    Reader* replacement = nullptr;
    for (const auto& [ending, given] : model_files) {
      // The whole name is compared, so "peopleEdge.tflite" does not match the ending ".tflite" and
      // the order of the table does not matter. A match renames the entry even when no new content
      // is given.
      if (member.name != old_name + std::string(ending)) continue;
      name = new_name + std::string(ending);
      replacement = given;
      break;
    }
    if (replacement != nullptr) {
      TRY(zip.Add(EntryNamed(std::move(name)), *replacement));
      continue;
    }
    const std::unique_ptr<Reader> stored = TRY(old.OpenStored(member));
    TRY(zip.AddStored(EntryNamed(std::move(name)), member, *stored));
  }
  TRY(zip.AddText(EntryNamed(std::string(kSettingsEntry)), text));
  TRY(zip.Close());
  return work.RenameToNew(target);
}

// SetParams() runs against settings made for "TensorFlow", so `params.engine` must be empty or the
// same, or the call fails with "can't change Engine". Errors in the settings come before "pbFile
// missing".
Status GenerateStdInfModel(std::string_view target, ScratchFile work, const InfModelParams& params,
                           const ModelFiles& files) {
  InfModelConfig settings = TRY(InfModelConfig::Make(kEngineTensorFlow, params.recognition_task));
  TRY(settings.SetParams(params));
  if (files.pb == nullptr) return Error("pbFile missing");
  // The entry carries the model name without a version. A later rewrite finds it only if the file
  // name of `target` gives the same name through PackageModelName().
  std::vector<NamedReader> entries{{params.model_name + ".pb", files.pb}};
  if (files.meta != nullptr) entries.push_back({params.model_name + ".meta", files.meta});
  if (files.label != nullptr) entries.push_back({std::string(kLabelsEntry), files.label});
  return GenerateInfModel(target, std::move(work), settings, entries);
}

// Works as the standard generator does, with "TensorFlowLite" as the only engine that `params` may
// name. Given `meta` and `pb` files are ignored.
Status GenerateLiteInfModel(std::string_view target, ScratchFile work, const InfModelParams& params,
                            const ModelFiles& files) {
  InfModelConfig settings =
      TRY(InfModelConfig::Make(kEngineTensorFlowLite, params.recognition_task));
  TRY(settings.SetParams(params));
  if (files.tflite == nullptr) return Error("tfFile missing");
  std::vector<NamedReader> entries{{params.model_name + ".tflite", files.tflite}};
  if (files.label != nullptr) entries.push_back({std::string(kLabelsEntry), files.label});
  if (files.edge != nullptr) entries.push_back({params.model_name + "Edge.tflite", files.edge});
  return GenerateInfModel(target, std::move(work), settings, entries);
}

}  // namespace velmor::admin
