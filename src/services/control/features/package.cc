/*
 * Keeps a package as a folder of resource files plus a summary in memory that lists them. Adding a
 * resource writes its file and then its entry, but "package.json" is written only when the zip is
 * made. Reading goes the other way: the archive is extracted, the summary is loaded, and only the
 * files it lists are read. Both directions build their paths in PathOf(), which refuses unsuitable
 * identifiers.
 */
#include "services/control/features/package.h"

#include <algorithm>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/log/log.h"
#include "platform/storage/storage.h"
#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

using Entries = PackageSummary::Entries;

constexpr std::string_view kSummaryFile = "package.json";
constexpr std::string_view kTopFolder = "feature";

// A resource is no larger than its store takes. The files of a package together may hold several
// of them, but an upload that expands beyond this is no package.
constexpr size_t kLargestResource = storage::kLargestFileEntry;
constexpr std::string_view kWorkFolderPrefix = "feature-package-";
// 67,108,864 bytes for all the extracted files together.
constexpr uint64_t kLargestPackage = uint64_t{64} << 20;

// Where one kind of resource lies in the package: the action "x" is the file "actions/x.acs".
struct Category {
  std::string_view word;  // For messages.
  std::string_view folder;
  std::string_view extension;
};

constexpr Category kAreas{"area", "areas", ".json"};
constexpr Category kLayers{"layer", "layers", ".json"};
constexpr Category kBaseProperties{"baseprop", "bases", ".basp"};
constexpr Category kActions{"action", "actions", ".acs"};
// Event and timer triggers share this folder, so an identifier stands for one file whichever list
// holds it.
constexpr Category kTriggers{"trigger", "triggers", ".json"};

// Adds no data to Area, only the list of members that an area's file has. An empty list of layers
// is written as null.
struct PackedArea : Area {
  static constexpr auto kFields =
      Fields(Field("Id", &Area::id), Field("DisplayName", &Area::display_name),
             Field("NumOrder", &Area::num_order), Field("Cover", &Area::cover),
             Field("Layers", &Area::layers).NullIfEmpty());
};

// A package may be unpacked by hand on any system, so a backslash counts as a separator too.
bool IsPortableName(std::string_view name) { return IsPlainName(name) && !Contains(name, '\\'); }

// The check matters on reading too, as the identifiers then come from an uploaded "package.json".
// An identifier such as "a\b" gets an error and no path.
Result<std::string> PathOf(std::string_view folder, const Category& category, std::string_view id) {
  if (!IsPortableName(id)) return Errorf("invalid {} identifier {}", category.word, Quote(id));
  return JoinPath(folder, category.folder, fmt::format("{}{}", id, category.extension));
}

// The entry follows the file, so a failed write lists nothing. Adding an identifier again writes
// its file anew but keeps the single entry.
Status Add(std::string_view folder, const Category& category, const Definition& resource,
           Entries& listed) {
  const std::string path = TRY(PathOf(folder, category, resource.id));
  TRY(MakeFolders(FolderName(path)));
  TRY(WriteFile(path, resource.body));
  if (std::ranges::count(listed, resource.id, &PackageSummary::Entry::id) == 0) {
    listed.push_back({resource.id});
  }
  return {};
}

// The record's own identifier names the file, besides being encoded in it.
template <typename Record>
Status AddRecord(std::string_view folder, const Category& category, const Record& record,
                 Entries& listed) {
  std::string body = TRY(json::Encode(record));
  return Add(folder, category, {.id = record.id, .body = std::move(body)}, listed);
}

// A missing file is reported by the category's word, without the path in the work folder. Other
// failures, such as a file over kLargestResource, do name the path.
Result<std::string> Get(std::string_view folder, const Category& category, std::string_view id) {
  const std::string path = TRY(PathOf(folder, category, id));
  const Result<std::string> body = ReadFile(path, kLargestResource);
  if (body.Is(kErrNotFound)) return Errorf("{} not found", category.word);
  return TRY(body, "failed to read {} file {}", category.word, path);
}

// Follows the summary's order and stops at the first file that can't be read. `noun` is the
// wording for the outer message, which may differ from the category's word: "base property"
// against "baseprop".
Result<std::vector<Definition>> GetAll(std::string_view folder, const Category& category,
                                       const Entries& listed, std::string_view noun) {
  std::vector<Definition> resources;
  for (const PackageSummary::Entry& entry : listed) {
    std::string body = TRY(Get(folder, category, entry.id), "failed to get {} {}", noun, entry.id);
    resources.push_back({.id = entry.id, .body = std::move(body)});
  }
  return resources;
}

}  // namespace

// A double, for example, would turn 9007199254740993 into 9007199254740992.
Result<BaseProperty> BaseProperty::Parse(std::string_view text) {
  return TRY(json::Decode<BaseProperty>(text, {.integers = true}), "failed to parse base property");
}

// Uses the prefix that RemoveAbandonedWorkFolders() looks for; the two must agree, or leftovers
// would stay.
Result<TemporaryFolder> FeaturePackage::MakeWorkFolder() {
  return TRY(TemporaryFolder::CreateHeld(kWorkFolderPrefix), "failed to make base dir");
}

void FeaturePackage::RemoveAbandonedWorkFolders() {
  // One that stays costs only space, and the next start tries again.
  if (const Status removed = TemporaryFolder::RemoveAbandoned(kWorkFolderPrefix); !removed) {
    log::Warn("failed to remove what past feature packages left: {}", removed.error());
  }
}

Status FeaturePackage::CheckName(std::string_view name) {
  if (name.empty()) return Error(kErrParameter, "empty name is not allowed");
  // Line breaks are refused only here, not in identifiers, because this name also has to suit a
  // download.
  if (!IsPortableName(name) || Contains(name, '\r') || Contains(name, '\n')) {
    return Errorf(kErrParameter, "name {} is not allowed", Quote(name));
  }
  return {};
}

// The new folder has no "package.json", so Open() starts an empty summary named after the folder:
// "Lights" for a path that ends in "/Lights".
Result<FeaturePackage> FeaturePackage::Create(const std::string& folder) {
  TRY(MakeFolder(folder), "failed to make feature dir {}", folder);
  return Open(folder);
}

Result<FeaturePackage> FeaturePackage::Open(std::string folder) {
  if (!FolderExists(folder)) return Error("package not found");

  // This name holds only while there is no "package.json"; a summary that is read replaces the
  // whole value.
  PackageSummary summary{.name = BaseName(folder)};
  if (const std::string path = JoinPath(folder, kSummaryFile); PathExists(path)) {
    const std::string text = TRY(ReadFile(path, kLargestResource), "unable to open file {}", path);
    summary = TRY(json::DecodeFirst<PackageSummary>(text), "failed to parse package.json");
  }
  return FeaturePackage(std::move(folder), std::move(summary));
}

Result<FeaturePackage> FeaturePackage::Unzip(std::string_view archive_path,
                                             const std::string& folder) {
  TRY(MakeFolder(folder));
  TRY(archive::ExtractZip(archive_path, folder, {.size_limit = kLargestPackage}),
      "failed to unzip feature pack");

  const std::vector<FolderEntry> top = TRY(ListFolder(folder));
  // With "package.json" and "actions" at the top, the test fails and the root is the package. With
  // "feature" alone it holds. It also holds for an empty folder, where Open() then fails with
  // "package not found".
  const bool is_nested = std::ranges::all_of(
      top, [](const FolderEntry& entry) { return entry.name.starts_with(kTopFolder); });
  return Open(is_nested ? JoinPath(folder, kTopFolder) : folder);
}

// Clears the layers in a copy, since each packed layer has its own file and names its area there.
Status FeaturePackage::AddArea(const Area& area) {
  PackedArea packed{area};
  packed.layers.clear();
  return AddRecord(folder_, kAreas, packed, summary_.areas);
}

// The conversion leaves `legacy_kind_id` empty, so "SensorTypeUUID" is omitted from the file.
Status FeaturePackage::AddLayer(const Layer& layer) {
  return AddRecord(folder_, kLayers, PackedLayer{layer}, summary_.layers);
}

Status FeaturePackage::AddBaseProperty(const BaseProperty& property) {
  return AddRecord(folder_, kBaseProperties, property, summary_.base_properties);
}

Status FeaturePackage::AddAction(const Definition& action) {
  return Add(folder_, kActions, action, summary_.actions);
}

Status FeaturePackage::AddEventTrigger(const Definition& trigger) {
  return Add(folder_, kTriggers, trigger, summary_.event_triggers);
}

// Differs from AddEventTrigger() only in the list, which is what tells the kinds apart on reading.
Status FeaturePackage::AddTimerTrigger(const Definition& trigger) {
  return Add(folder_, kTriggers, trigger, summary_.timer_triggers);
}

// One unreadable or malformed file fails the whole call. Actions and triggers take their
// identifiers from the summary, but layers and base properties take theirs from "Id" in the file.
Result<PackageContent> FeaturePackage::GetResources() const {
  PackageContent content;
  for (const Definition& file : TRY(GetAll(folder_, kAreas, summary_.areas, "area"))) {
    content.areas.push_back(TRY(json::Decode<Area>(file.body), "failed to parse area {}", file.id));
  }
  for (const Definition& file : TRY(GetAll(folder_, kLayers, summary_.layers, "layer"))) {
    auto layer = TRY(json::Decode<PackedLayer>(file.body), "failed to parse layer {}", file.id);
    // A file with only "SensorTypeUUID" set to "k5" gets the kind "k5"; if both are set, "KindId"
    // wins. This must precede the next line, where the conversion to Layer drops the old member.
    if (layer.kind_id.empty()) layer.kind_id = layer.legacy_kind_id;
    content.layers.push_back(std::move(layer));
  }

  content.actions = TRY(GetAll(folder_, kActions, summary_.actions, "action"));
  content.event_triggers = TRY(GetAll(folder_, kTriggers, summary_.event_triggers, "trigger"));
  content.timer_triggers = TRY(GetAll(folder_, kTriggers, summary_.timer_triggers, "trigger"));

  for (const Definition& file :
       TRY(GetAll(folder_, kBaseProperties, summary_.base_properties, "base property"))) {
    content.base_properties.push_back(TRY(BaseProperty::Parse(file.body)));
  }
  return content;
}

Status FeaturePackage::MakeZip(std::string_view archive_path) const {
  const std::string summary = TRY(json::Encode(summary_, {.indent = "\t"})) + "\n";
  // Written before the folder is compressed, so that the archive includes it. If this fails, no
  // archive is created, and the error goes out under the same message as a failed creation.
  const Status written = WriteFile(JoinPath(folder_, kSummaryFile), summary);
  File archive = TRY(written ? File::Create(archive_path) : written.error(),
                     "failed to make zip for {}", summary_.name);
  TRY(archive.ChargeToDisk());
  TRY(archive::Compress(archive, folder_));
  // A write error may show only on closing, so its result is the method's result.
  return archive.Close();
}

}  // namespace velmor::control
