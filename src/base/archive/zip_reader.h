// Reads zip archives, also those that are appended to other data.
//
//   archive::ZipReader zip = TRY(archive::ZipReader::Open(path));
//   while (const std::optional<archive::ZipEntry> entry = TRY(zip.Next())) {
//     if (entry->name == "labels.txt") return ReadAll(zip, kLargestLabelFile);
//   }

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/archive/zip_entry.h"
#include "base/io.h"
#include "base/result.h"

namespace velmor::archive {

inline constexpr ErrorKind kErrNotZip{"zip: not a valid zip file"};
inline constexpr ErrorKind kErrBadEntry{"zip: bad entry"};

// The entries that an archive's directory may have unless its reader says otherwise: as many as an
// archive without the Zip64 extension can hold.
inline constexpr uint64_t kMostEntries = 0xFFFF;

struct ZipReadOptions {
  // Opening an archive reads its whole directory, at a cost in memory and time for each entry, and
  // an archive of empty entries has a million in some 90 MB. Beyond the bound opening fails with
  // kErrTooLarge, before any of it is held. No bound is for an archive that the system wrote
  // itself, which holds what it must however many that is.
  std::optional<uint64_t> max_entries = kMostEntries;
};

// As a Reader it gives the content of the current entry, and fails with kErrBadEntry when that is
// damaged, encrypted or not of its checksum. A link reads as a file that holds the link's target.
class ZipReader : public Reader {
 public:
  // Both fail with kErrNotZip, and with kErrTooLarge as ZipReadOptions says; Open() fails with
  // kErrNotRegularFile, without waiting, for a pipe, a device or a folder.
  static Result<ZipReader> Open(std::string_view path, const ZipReadOptions& options = {});
  static Result<ZipReader> FromBytes(std::string bytes, const ZipReadOptions& options = {});

  ZipReader(ZipReader&& other) noexcept;
  ~ZipReader() override;

  // Moves to the next entry, the first included. The name of a folder has no trailing "/".
  Result<std::optional<ZipEntry>> Next();

  // Moves on to the next file of exactly that name. Fails with kErrNotFound.
  Result<ZipEntry> Find(std::string_view name);

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  struct State;

  explicit ZipReader(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

inline constexpr ErrorKind kErrTooDeep{"zip: entry lies too deep"};

// The most elements that an entry's path may have below the extraction folder. With the rule that
// the whole path stays within the system's limit, it keeps what extraction makes within what every
// later step, by path or by walking, can reach and remove.
inline constexpr size_t kDeepestEntry = 32;

// What an entry costs besides its content, however small it is: the file system gives each file and
// folder a block of its own, so that an archive of tiny files could take far more than its bytes.
inline constexpr uint64_t kEntryCost = 4096;

struct ExtractOptions {
  // Otherwise the folder of a file must exist, or have an earlier entry.
  bool make_parents = true;
  // Otherwise a file is readable and writable by all, less the umask.
  bool keep_file_modes = true;
  // The most that the files may hold together, counted as they are written, with kEntryCost for
  // each file and folder: an archive can expand a thousandfold. Beyond it extraction fails with
  // kErrTooLarge, and the file under way is removed. The bound is never more than ExtractionRoom()
  // of the folder; within an Extraction this narrows that extraction's bound for this archive.
  std::optional<uint64_t> size_limit;
  // An entry whose path below the folder has more elements, or whose whole path would pass the
  // system's limit on a path, fails with kErrTooDeep before anything is made for it.
  size_t max_depth = kDeepestEntry;
  // Where an entry goes below the folder, by default its own name; an entry that it gives none for
  // is passed over.
  std::function<std::optional<std::string>(const ZipEntry& entry)> target_name;
};

// One bounded extraction: everything that it writes, from an archive and from the archives found
// inside it, counts against one size limit. It makes no links and follows none below a folder, and
// a name that is absolute, climbs out or leads through a link fails with kErrOutsideFolder. After a
// failure, the entries before it stay; RemoveAll() of the folder removes them, however deep.
//
//   archive::Extraction extraction = TRY(archive::Extraction::Begin(folder));
//   TRY(extraction.Extract(upload, folder));
//   TRY(extraction.Extract(JoinPath(folder, "inner.zip"), inner_folder));  // What is left of it.
class Extraction {
 public:
  // The bound is ExtractionRoom(folder), or `size_limit` when that is less.
  static Result<Extraction> Begin(std::string_view folder,
                                  std::optional<uint64_t> size_limit = std::nullopt);

  // Writes the remaining entries below `folder`.
  Status Extract(ZipReader& zip, std::string_view folder, const ExtractOptions& options = {});

  // As above, but an archive whose own table states sizes beyond what is left of the bound, or
  // names an entry too deep, is refused before anything is written; one with more entries than
  // their kEntryCost lets the bound hold, before its table is read.
  Status Extract(std::string_view path, std::string_view folder,
                 const ExtractOptions& options = {});

  uint64_t Written() const { return written_; }
  uint64_t Limit() const { return limit_; }

 private:
  explicit Extraction(uint64_t limit) : limit_(limit) {}

  // What this archive may still write.
  uint64_t Room(const ExtractOptions& options) const;

  uint64_t limit_;
  uint64_t written_ = 0;
};

// An extraction of its own for one archive, bounded by the room in `folder` and by
// `options.size_limit`.
Status ExtractZip(ZipReader& zip, std::string_view folder, const ExtractOptions& options = {});
Status ExtractZip(std::string_view path, std::string_view folder,
                  const ExtractOptions& options = {});

// The size limit for extracting into `folder`: the free space of its file system less a twentieth,
// which stays for the other programs that write there.
Result<uint64_t> ExtractionRoom(std::string_view folder);

}  // namespace velmor::archive
