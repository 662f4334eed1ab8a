#include "services/admin/backup/backup_archive.h"

#include <limits>

#include "base/archive/zip_directory.h"
#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/lines.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "base/text.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/control_manager.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The checksum, versions and information entries are small; a larger one is no archive of ours.
constexpr size_t kLargestBookkeepingEntry = 1 << 20;
constexpr size_t kDeepestRepositoryEntry = 256;
// A backup holds every file of the repository, however many there are.
constexpr archive::ZipReadOptions kAnyEntries{.max_entries = std::nullopt};

// The archive name of a folder's entry.
std::string ZipName(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
}

// The versions that an older archive's ".versions" lines give: "loomix:6.1.0",
// "coordinator-dev:2.4.1".
void ReadVersionLines(std::string_view text, LoomixVersions& versions) {
  for (const std::string_view line : SplitLines(text).lines) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    // The value is the second part of the line split at every ":".
    std::string_view value = line.substr(colon + 1);
    value = value.substr(0, value.find(':'));
    const std::string development = key.ends_with("-dev") ? "-dev" : "";
    if (Contains(key, "coordinator")) {
      versions.coord_ver = std::string(value) + development;
    } else if (Contains(key, "loomix")) {
      versions.loomix_ver = std::string(value) + development;
    } else if (Contains(key, "zigbee")) {
      versions.zigbee_ver = std::string(value);
    }
  }
}

}  // namespace

namespace {

// Where the link `path` leads, as a path below the tree whose real path is `real_root`, or none
// when it leads out of the tree or to anything but a regular file.
std::optional<std::string> LinkedFileOfTree(std::string_view real_root, std::string_view path) {
  const Result<std::string> real = RealPath(path);
  if (!real || !IsWithin(real_root, *real) || *real == real_root) return std::nullopt;
  const Result<FileInfo> info = Stat(*real);
  if (!info || !info->IsRegular()) return std::nullopt;
  return ToOptional(RelativePath(real_root, *real));
}

// A file is archived as it is read, to the size it had when opened, so any size will do.
constexpr uint64_t kAnySize = std::numeric_limits<uint64_t>::max();

struct Tree {
  std::string_view root;
  std::string real_root;
  const std::set<std::string>& excluded;
};

// Adds the folder `relative` of the tree (empty for the tree itself).
Status AddTree(archive::ZipWriter& zip, const Tree& tree, const std::string& relative,
               std::string_view path_in_zip) {
  const std::string folder =
      relative.empty() ? std::string(tree.root) : JoinPath(tree.root, relative);
  for (const FolderEntry& entry : TRY(ListFolder(folder))) {
    if (tree.excluded.contains(entry.path)) continue;
    const std::string name = ZipName(path_in_zip, entry.name);
    const std::string below = relative.empty() ? entry.name : JoinPath(relative, entry.name);
    if (entry.IsFolder()) {
      TRY(AddTree(zip, tree, below, name));
      continue;
    }
    std::optional<std::string> source = below;
    if (entry.type == FileType::kLink) source = LinkedFileOfTree(tree.real_root, entry.path);
    if (!source) {
      ServiceLog()->Print(fmt::format(
          "backup: {} is left out, a link that leads out of the repository or to no file",
          entry.path));
      continue;
    }
    // Opened following no link, so that nothing that changed since the listing leads elsewhere.
    // The containers write the repository too: a pipe there must not hold the backup for good.
    Result<SharedFile> file = SharedFile::Open(tree.root, *source, kAnySize);
    if (file.Is(kErrOutsideFolder)) {
      ServiceLog()->Print(fmt::format("backup: {} is left out, it has become a link", entry.path));
      continue;
    }
    if (file.Is(kErrNotRegularFile)) {
      ServiceLog()->Print(fmt::format("backup: {} is left out, not a regular file", entry.path));
      continue;
    }
    if (!file) return file.error();
    TRY(zip.Add({.name = name, .name_only = true}, *file));
  }
  return {};
}

}  // namespace

Status AddZipFiles(archive::ZipWriter& zip, std::string_view base_path,
                   std::string_view path_in_zip, const std::set<std::string>& excluded) {
  const Tree tree{.root = base_path, .real_root = TRY(RealPath(base_path)), .excluded = excluded};
  return AddTree(zip, tree, "", path_in_zip);
}

Status AddZipText(archive::ZipWriter& zip, std::string_view name, std::string content) {
  return zip.AddText({.name = std::string(name), .name_only = true}, std::move(content));
}

Status SealArchive(std::string_view path) {
  const archive::ZipDirectory source = TRY(archive::ZipDirectory::Open(path, kAnyEntries));
  ScratchFile sealed = TRY(ScratchFile::Create(FolderName(path), kArchiveScratch));
  archive::ZipWriter zip(sealed.Get());
  crypto::Hasher names(crypto::Hash::kMd5);
  for (const archive::StoredMember& member : source.Members()) {
    if (member.name.ends_with(".checksum") || member.is_folder) continue;
    TRY(names.Write(member.name));
    std::unique_ptr<Reader> bytes = TRY(source.OpenStored(member));
    TRY(zip.AddStored({.name = member.name, .name_only = true}, member, *bytes));
  }
  TRY(AddZipText(zip, kChecksumEntry, EncodeHex(names.Finish())));
  TRY(zip.Close());
  TRY(sealed.Get().Sync());
  return sealed.RenameTo(path);
}

Result<ArchiveReading> ReadArchive(std::string_view path) {
  archive::ZipReader zip = TRY(archive::ZipReader::Open(path, kAnyEntries));
  crypto::Hasher names(crypto::Hash::kMd5);
  std::optional<std::string> stored_checksum;
  std::string versions_text;
  std::optional<LoomixInfo> info;
  std::optional<ZigbeeInfo> dongles;
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    const std::string& name = entry->name;
    if (name.ends_with(".checksum")) {
      stored_checksum = TRY(ReadAll(zip, kLargestBookkeepingEntry));
      continue;
    }
    if (name.ends_with(".versions")) {
      versions_text = TRY(ReadAll(zip, kLargestBookkeepingEntry));
    } else if (name.ends_with(".loomixInfo")) {
      // One that does not decode counts as absent.
      info = ToOptional(json::Decode<LoomixInfo>(TRY(ReadAll(zip, kLargestBookkeepingEntry))));
    } else if (name.ends_with(".zigbeeInfo")) {
      dongles = ToOptional(json::Decode<ZigbeeInfo>(TRY(ReadAll(zip, kLargestBookkeepingEntry))));
    }
    // A folder of a foreign archive loses its "/" here, and counts under the name it had.
    TRY(names.Write(entry->is_folder ? name + "/" : name));
  }

  ArchiveReading reading;
  reading.valid = stored_checksum && *stored_checksum == EncodeHex(names.Finish());
  LoomixVersions versions;
  bool found = false;
  if (!versions_text.empty()) {
    ReadVersionLines(versions_text, versions);
    found = true;
  }
  if (info) {
    versions.loomix_ver = versions.coord_ver = info->loomix_version;
    versions.platform_os = info->platform_os;
    found = true;
  }
  if (dongles && !dongles->empty()) {
    versions.zigbee_ver = ZigbeeVersionString(*dongles);
    found = true;
  }
  if (found) reading.versions = versions;
  return reading;
}

bool IsBookkeepingEntry(std::string_view name) {
  return name == kChecksumEntry || name == kVersionsEntry || name == kLoomixInfoEntry ||
         name == kZigbeeInfoEntry;
}

Status CheckEntryNames(std::string_view path) {
  archive::ZipReader zip = TRY(archive::ZipReader::Open(path, kAnyEntries));
  const std::string repository = fmt::format("{}/", kRepositoryName);
  while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
    // A folder's name has lost its "/", which counts here as part of it.
    const std::string name = entry->is_folder ? entry->name + "/" : entry->name;
    const std::string clean = CleanPath(name);
    // Only a folder may name the repository itself: a file called "loomixrepo4/." would take
    // its place.
    const bool below = entry->is_folder || clean != kRepositoryName;
    if (!name.starts_with(repository) || !IsWithin(kRepositoryName, clean) || !below) {
      return Errorf(kErrOutsideFolder, "{}: outside {}", name, kRepositoryName);
    }
  }
  return {};
}

Status RestoreRepositoryFiles(std::string_view archive_path, std::string_view repository,
                              uint64_t room, std::string& failed_entry) {
  const std::string prefix = fmt::format("{}/", kRepositoryName);
  failed_entry.clear();
  return archive::ExtractZip(
      archive_path, repository,
      {.keep_file_modes = false,
       .size_limit = room,
       // A backup holds whatever the repository held, which may lie deeper than an upload's
       // files; this still keeps within what a removal can hold open on its way down.
       .max_depth = kDeepestRepositoryEntry,
       .target_name = [&](const archive::ZipEntry& entry) -> std::optional<std::string> {
         if (entry.is_folder || IsBookkeepingEntry(entry.name)) return std::nullopt;
         failed_entry = entry.name;  // Until the next one begins.
         return entry.name.starts_with(prefix) ? entry.name.substr(prefix.size()) : entry.name;
       }});
}

}  // namespace velmor::admin
