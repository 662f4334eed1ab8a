#include "base/archive/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <clocale>

#include "base/archive/zip_records.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::archive {
namespace {

constexpr size_t kBlockSize = 65536;
constexpr mode_t kOpenFileMode = 0666;
constexpr mode_t kOpenFolderMode = 0777;
constexpr size_t kEndRecordSize = 22;
constexpr uint64_t kKeptFree = 20;  // An extraction leaves a twentieth of the free space free.

// The end record of an archive without entries, up to the offset of its directory.
constexpr std::string_view kEmptyEndRecord{"PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0", 16};

// The library gives names in the thread's locale, and loses those that it cannot convert.
auto UseUtf8Locale() {
  static const locale_t kUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return ScopeExit([previous = ::uselocale(kUtf8)] { ::uselocale(previous); });
}

Error TooLarge(uint64_t limit) {
  return Errorf(kErrTooLarge, "zip: the files would take up more than {} bytes", limit);
}

// Passes on writes while the sum of them stays within a limit.
class BoundedWriter : public Writer {
 public:
  BoundedWriter(Writer& output, uint64_t limit, uint64_t& written)
      : output_(output), limit_(limit), written_(written) {}

  Status Write(std::string_view data) override {
    if (data.size() > limit_ - written_) return TooLarge(limit_);
    written_ += data.size();
    return output_.Write(data);
  }

 private:
  Writer& output_;
  const uint64_t limit_;
  uint64_t& written_;
};

// How much of a name an error shows: a hostile one may be as long as a path can be.
constexpr size_t kShownName = 200;

// Refuses a name that would make more than every later step can reach by path or by walking.
Status CheckDepth(std::string_view name, std::string_view folder, size_t max_depth) {
  const std::string relative = CleanPath(name);
  const auto depth = static_cast<size_t>(std::ranges::count(relative, '/')) + 1;
  if (depth <= max_depth && folder.size() + 1 + relative.size() < PATH_MAX) return {};
  const std::string_view shown = std::string_view(name).substr(0, kShownName);
  return Error(kErrTooDeep).Wrap("{}{}", shown, name.size() > shown.size() ? "..." : "");
}

// Writes one entry as `name` below `folder`, counting what it writes in `written`.
Status ExtractEntry(const ZipEntry& entry, std::string_view name, Reader& content,
                    std::string_view folder, const ExtractOptions& options, uint64_t limit,
                    uint64_t& written) {
  if (IsAbsolutePath(name)) return Error(kErrOutsideFolder).Wrap("{}", name);
  TRY(ConfinePathStrictly(folder, name));
  TRY(CheckDepth(name, folder, options.max_depth));
  if (kEntryCost > limit - written) return TooLarge(limit);
  written += kEntryCost;
  // The folder itself is the caller's, and may be reached through a link.
  if (entry.is_folder || options.make_parents) TRY(MakeFolders(folder, kOpenFolderMode));
  // Whatever the archive says, the owner must be able to fill a folder and to read a file.
  if (entry.is_folder) return MakeFoldersBelow(folder, name, entry.mode | S_IRWXU);
  if (options.make_parents) TRY(MakeFoldersBelow(folder, FolderName(name), kOpenFolderMode));
  const mode_t mode = options.keep_file_modes ? entry.mode | S_IRUSR : kOpenFileMode;
  File file = TRY(File::OpenBelow(folder, name, O_WRONLY | O_CREAT | O_TRUNC, mode));
  const std::string path = file.Path();
  ScopeExit discard([&] { Remove(path).Ignore(); });  // The failure to report is the copy's.
  TRY(file.ChargeToDisk());
  BoundedWriter output(file, limit, written);
  TRY(Copy(output, content));
  TRY(file.Close());
  discard.Dismiss();
  return {};
}

// The room for an extraction into `folder`, which need not exist yet: that of the nearest folder
// above it that does.
Result<uint64_t> RoomBelow(std::string_view folder) {
  std::string existing = CleanPath(folder);
  while (!FolderExists(existing) && existing != "." && existing != "/") {
    existing = FolderName(existing);
  }
  return ExtractionRoom(existing);
}

// The library gathers the whole directory before it gives the first entry; an archive with more
// than its reader accepts is refused before it is read, and so is one whose end records do not say
// where its directory lies.
Status CheckEntries(const ReadAtFunction& read, uint64_t size, uint64_t max_entries) {
  const Status counted = CheckEntryCount(read, size, max_entries);
  if (counted.Is(kErrTooLarge)) return counted;
  if (!counted) return kErrNotZip;
  return {};
}

// Opens an archive for an extraction within `limit`: one with more entries than their kEntryCost
// lets the extraction hold is refused as the extraction would refuse it, before its directory is
// read.
Result<ZipReader> OpenWithin(std::string_view path, uint64_t limit) {
  Result<ZipReader> zip = ZipReader::Open(path, {.max_entries = limit / kEntryCost});
  if (zip.Is(kErrTooLarge)) return TooLarge(limit);
  return zip;
}

// Reads the archive's table before anything is written: refuses it when the sizes that it states
// add up to more than `limit`, and then when an entry would lie too deep. Only the second pass asks
// for the entries' targets, so a refusal by size has asked for none.
Status CheckTable(std::string_view path, std::string_view folder, const ExtractOptions& options,
                  uint64_t limit) {
  ZipReader sizes = TRY(OpenWithin(path, limit));
  uint64_t total = 0;
  while (const std::optional<ZipEntry> entry = TRY(sizes.Next())) {
    const uint64_t size = std::min(entry->size.value_or(0), UINT64_MAX - kEntryCost) + kEntryCost;
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
  if (total > limit) return TooLarge(limit);

  ZipReader names = TRY(OpenWithin(path, limit));
  while (const std::optional<ZipEntry> entry = TRY(names.Next())) {
    const std::optional<std::string> name =
        options.target_name ? options.target_name(*entry) : entry->name;
    if (name) TRY(CheckDepth(*name, folder, options.max_depth));
  }
  return {};
}

}  // namespace

struct ZipReader::State {
  // The library refuses an archive without entries, so that one has no handle.
  template <typename Opener>
  Status Begin(std::string_view tail, Opener open) {
    if (tail.starts_with(kEmptyEndRecord)) return {};

    const auto locale = UseUtf8Locale();
    handle.reset(archive_read_new());
    archive_read_support_format_zip_seekable(handle.get());
    if (open(handle.get()) != ARCHIVE_OK) return kErrNotZip;
    return {};
  }

  Error LastError() const {
    const char* reason = archive_error_string(handle.get());
    return Errorf(kErrBadEntry, "zip: {}", TrimSpace(reason != nullptr ? reason : "damaged entry"));
  }

  std::optional<File> file;
  std::string bytes;
  Handle<::archive, archive_read_free> handle;
  std::optional<StringReader> link_target;
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&& other) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::Open(std::string_view path, const ZipReadOptions& options) {
  auto state = std::make_unique<State>();
  // An archive is read at offsets from its end, which only a regular file has; and opening a pipe
  // would wait for a writer, so nothing waits while the type is looked at.
  const File& file = state->file.emplace(TRY(File::OpenWith(path, O_RDONLY | O_NONBLOCK)));
  const FileInfo info = TRY(file.Stat());
  if (!info.IsRegular()) return Errorf(kErrNotRegularFile, "open {}: not a regular file", path);
  const uint64_t size = info.size;
  if (size < kEndRecordSize) return kErrNotZip;
  if (options.max_entries) {
    TRY(CheckEntries(
        [&file](uint64_t offset, std::span<char> buffer) { return file.ReadAt(offset, buffer); },
        size, *options.max_entries));
  }

  std::string tail(kEndRecordSize, '\0');
  TRY(file.ReadAt(size - kEndRecordSize, tail));
  TRY(state->Begin(tail, [&](::archive* handle) {
    return archive_read_open_fd(handle, file.GetDescriptor(), kBlockSize);
  }));
  return ZipReader(std::move(state));
}

Result<ZipReader> ZipReader::FromBytes(std::string bytes, const ZipReadOptions& options) {
  if (bytes.size() < kEndRecordSize) return kErrNotZip;
  if (options.max_entries) {
    TRY(CheckEntries(
        [&bytes](uint64_t offset, std::span<char> buffer) -> Result<size_t> {
          if (offset >= bytes.size()) return size_t{0};
          return std::string_view(bytes).substr(offset).copy(buffer.data(), buffer.size());
        },
        bytes.size(), *options.max_entries));
  }

  auto state = std::make_unique<State>();
  const std::string_view all = state->bytes = std::move(bytes);
  TRY(state->Begin(all.substr(all.size() - kEndRecordSize), [&](::archive* handle) {
    return archive_read_open_memory(handle, all.data(), all.size());
  }));
  return ZipReader(std::move(state));
}

Result<std::optional<ZipEntry>> ZipReader::Next() {
  state_->link_target.reset();
  if (!state_->handle) return std::nullopt;

  const auto locale = UseUtf8Locale();
  archive_entry* header = nullptr;
  const int code = archive_read_next_header(state_->handle.get(), &header);
  if (code == ARCHIVE_EOF) {
    state_->handle.reset();
    return std::nullopt;
  }
  const char* name = code >= ARCHIVE_WARN ? archive_entry_pathname(header) : nullptr;
  if (name == nullptr) return state_->LastError();

  if (const char* target = archive_entry_symlink(header)) state_->link_target.emplace(target);
  const bool is_folder = archive_entry_filetype(header) == AE_IFDIR;
  return ZipEntry{.name = std::string(is_folder ? TrimSuffix(name, "/") : name),
                  .is_folder = is_folder,
                  .mode = archive_entry_perm(header) & ACCESSPERMS,
                  .modified = Time::FromUnix(archive_entry_mtime(header)),
                  .size = archive_entry_size_is_set(header) != 0
                              ? std::optional(static_cast<uint64_t>(archive_entry_size(header)))
                              : std::nullopt};
}

Result<ZipEntry> ZipReader::Find(std::string_view name) {
  while (const std::optional<ZipEntry> entry = TRY(Next())) {
    if (!entry->is_folder && entry->name == name) return *entry;
  }
  return kErrNotFound;
}

Result<size_t> ZipReader::Read(std::span<char> buffer) {
  if (state_->link_target) return state_->link_target->Read(buffer);
  if (!state_->handle) return size_t{0};

  const la_ssize_t count = archive_read_data(state_->handle.get(), buffer.data(), buffer.size());
  if (count < 0) return state_->LastError();
  return static_cast<size_t>(count);
}

Result<Extraction> Extraction::Begin(std::string_view folder, std::optional<uint64_t> size_limit) {
  const uint64_t room = TRY(RoomBelow(folder));
  return Extraction(size_limit ? std::min(*size_limit, room) : room);
}

uint64_t Extraction::Room(const ExtractOptions& options) const {
  const uint64_t left = limit_ - written_;
  return options.size_limit ? std::min(left, *options.size_limit) : left;
}

Status Extraction::Extract(ZipReader& zip, std::string_view folder, const ExtractOptions& options) {
  const uint64_t limit = Room(options);
  uint64_t written = 0;
  const ScopeExit count([&] { written_ += written; });
  while (const std::optional<ZipEntry> entry = TRY(zip.Next())) {
    const std::optional<std::string> name =
        options.target_name ? options.target_name(*entry) : entry->name;
    if (name) TRY(ExtractEntry(*entry, *name, zip, folder, options, limit, written));
  }
  return {};
}

Status Extraction::Extract(std::string_view path, std::string_view folder,
                           const ExtractOptions& options) {
  const uint64_t room = Room(options);
  TRY(CheckTable(path, folder, options, room));
  ZipReader zip = TRY(OpenWithin(path, room));
  return Extract(zip, folder, options);
}

Status ExtractZip(ZipReader& zip, std::string_view folder, const ExtractOptions& options) {
  return TRY(Extraction::Begin(folder, options.size_limit)).Extract(zip, folder, options);
}

Status ExtractZip(std::string_view path, std::string_view folder, const ExtractOptions& options) {
  return TRY(Extraction::Begin(folder, options.size_limit)).Extract(path, folder, options);
}

Result<uint64_t> ExtractionRoom(std::string_view folder) {
  const uint64_t free = TRY(FreeSpace(folder));
  return free - free / kKeptFree;
}

}  // namespace velmor::archive
