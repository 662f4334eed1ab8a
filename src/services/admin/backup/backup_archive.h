// The backup archive of the hub software: a zip file of the repository folder "loomixrepo4" in the
// hub account's home, with the hub's information, its Zigbee dongles and a checksum entry last.
//
// Every entry is deflated and carries its name alone, with no time and no attributes; folders have
// no entries. The files come first, depth first with each folder's entries in byte order of their
// names ("a/b.txt" before "a.txt"), then ".loomixInfo" and, with dongles, ".zigbeeInfo". The
// checksum is the MD5 of the entries' names, without separators, in archive order, leaving out
// every name that ends in ".checksum": a renamed entry changes it, a changed content does not.
// Files are streamed in and out, never held whole.

#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/archive/zip_reader.h"
#include "base/archive/zip_writer.h"
#include "base/result.h"
#include "services/admin/containers/versions.h"

namespace velmor::admin {

// The repository's name, which every entry's name begins with, followed by "/".
inline constexpr std::string_view kRepositoryName = "loomixrepo4";
inline constexpr std::string_view kChecksumEntry = "loomixrepo4/.checksum";
inline constexpr std::string_view kVersionsEntry = "loomixrepo4/.versions";
inline constexpr std::string_view kLoomixInfoEntry = "loomixrepo4/.loomixInfo";
inline constexpr std::string_view kZigbeeInfoEntry = "loomixrepo4/.zigbeeInfo";

// The scratch files of the backup folder (base/scratch_file.h): an archive being made or sealed,
// and an upload being validated. Each holds every account's password hash; those that a killed
// service left are removed at its next start.
inline constexpr std::string_view kArchiveScratch = "tmp*.zip";
inline constexpr std::string_view kValidationScratch = "validation*.zip";

// Adds the tree below `base_path` under names that begin with `path_in_zip` and "/", leaving out
// every path of `excluded`. A link to a file of the tree is taken for that file's content; any
// other link (out of the tree, to a folder, or to nothing) is left out and logged, so that nothing
// from outside the tree ever enters the archive. The first error ends the walk.
Status AddZipFiles(archive::ZipWriter& zip, std::string_view base_path,
                   std::string_view path_in_zip, const std::set<std::string>& excluded);

// Adds one entry of text, such as the hub's information.
Status AddZipText(archive::ZipWriter& zip, std::string_view name, std::string content);

// Seals the archive at `path`: its entries are copied, as they are stored, into a new archive
// beside it, with every earlier checksum entry left out and ".checksum" added last, which then
// replaces it. On failure the archive stays as it was and the new one is removed.
Status SealArchive(std::string_view path);

// What an archive tells when it is read for validation.
struct ArchiveReading {
  bool valid = false;  // It holds a checksum, equal to the one of its names.
  // From ".versions", ".loomixInfo" and ".zigbeeInfo"; none when it has none of them.
  std::optional<LoomixVersions> versions;
};

// Reads the archive at `path`. Fails when it is no zip archive, or an entry cannot be read.
Result<ArchiveReading> ReadArchive(std::string_view path);

// Whether the entry is one that a restore never writes: the checksum, versions and information.
bool IsBookkeepingEntry(std::string_view name);

// Checks every name of the archive before anything is written: each must lie below the
// repository, "loomixrepo4/", and stay there. Fails with kErrOutsideFolder naming the first that
// does not.
Status CheckEntryNames(std::string_view path);

// Unpacks the archive's files over `repository`, leaving out folders and the bookkeeping entries,
// in archive order: a file that exists is emptied and keeps its mode, a new one is made 0666 less
// the umask, and missing folders are made. No link that the repository holds is followed: an entry
// on the way through one fails with kErrOutsideFolder. An archive whose own table states more than
// `room` bytes writes nothing, and one that expands beyond it is stopped there with the file under
// way removed; both fail with kErrTooLarge. What was unpacked before a failure stays, and
// `failed_entry` names the entry that failed. Every name must have passed CheckEntryNames().
Status RestoreRepositoryFiles(std::string_view archive_path, std::string_view repository,
                              uint64_t room, std::string& failed_entry);

}  // namespace velmor::admin
