/*
 * Appends batches of lines to a file for each source and day, and bounds both the files of a
 * source and the folder. Append picks the name through Admit and CurrentName, moves to the next
 * number when the file is too large, and writes; then Begin applies the source's limits for a new
 * current file, and Account the folder's. The index, `folder_` and `folder_bytes_` start from one
 * listing in FilesOf and must agree, so deletions go through Delete.
 */
#include "services/logs/logging/daily_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {
namespace {

// Senders choose sources and days freely, so no more current files than this are remembered.
constexpr size_t kMaxRemembered = 4096;

// A file's name holds at most NAME_MAX bytes, and the source comes before the date, a rollover
// number of up to ten digits and the extension.
constexpr size_t kMaxSourceSize =
    NAME_MAX - std::string_view("_20240307_4294967295").size() - kLogExtension.size();

// Steps back over UTF-8 continuation bytes, so that a character stays whole or goes whole: "a€"
// has four bytes, and cut to three it becomes "a".
void CutAtCharacter(std::string& text, size_t size) {
  if (text.size() <= size) return;
  const auto is_continuation = [](char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; };
  while (size > 0 && is_continuation(text[size])) --size;
  text.resize(size);
}

// Senders choose their names freely: a name too long for a file is cut, so that its entries are
// still written, each line naming its source whole.
std::string SafeSource(std::string_view source) {
  std::string safe(source);
  // Without separators the name cannot lead into another folder. Sources that differ only in these
  // characters, such as "a/b" and "a_b", share their files.
  std::ranges::replace_if(
      safe, [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  CutAtCharacter(safe, kMaxSourceSize);
  return safe;
}

// Where the file system does not record a file's birth, its last change stands in.
std::optional<Time> CreationTime(const std::string& path) {
  struct statx status {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0) {
    return std::nullopt;
  }
  const bool has_birth = (status.stx_mask & STATX_BTIME) != 0;
  return Time::FromUnix((has_birth ? status.stx_btime : status.stx_mtime).tv_sec).Local();
}

std::optional<ExistingFile> Existing(const FileSlot& slot, std::string path) {
  const std::optional<Time> created = CreationTime(path);
  if (!created) return std::nullopt;
  const uint64_t size = Stat(path).value_or(FileInfo()).size;
  return ExistingFile{slot, std::move(path), created->StartOfDay(), size};
}

bool IsOlder(const ExistingFile& one, const ExistingFile& other) {
  // `created` is the start of a day, so files of one day that were made on the same day tie there,
  // and their numbers decide: 2 comes before 10.
  return std::tuple(one.slot.day, one.created, one.slot.rollover) <
         std::tuple(other.slot.day, other.created, other.slot.rollover);
}

}  // namespace

Status DailyFiles::Append(std::string_view source, const Day& day, std::span<std::string> lines) {
  FileName name = CurrentName(Admit(source), day);
  // True for the first lines since this object was made or the map was cleared, even if the file
  // is already on disk, so that the limits are applied then too.
  bool is_new = !rollovers_.contains({name.source, day});
  // The highest number has no successor; that file grows on instead of wrapping round to 0.
  if (name.slot.rollover < UINT32_MAX) {
    const Result<FileInfo> info = Stat(PathOf(name));
    // The size before the write decides, so a batch is never split and may carry a file past the
    // limit. With a limit of 4, a file of 4 bytes takes one more batch.
    if (info && info->size > RolloverBytes()) {
      ++name.slot.rollover;
      is_new = true;
    }
  }

  Result<File> opened = SharedFile::Append(parent_, InFolder(name.ToString()));
  // The folder may be missing at first or be deleted at any time, so it is made when opening
  // fails, and opening is tried once more.
  if (opened.Is(kErrNotFound)) {
    TRY(MakeFolders(parent_));
    TRY(MakeFoldersBelow(parent_, BaseName(directory_)));
    opened = SharedFile::Append(parent_, InFolder(name.ToString()));
  }
  File file = TRY(std::move(opened));

  std::string text;
  for (std::string& line : lines) {
    // Shortens the caller's own string, leaving one byte for the line feed.
    CutAtCharacter(line, kMaxLineSize - 1);
    text.append(line).append("\n");
  }
  const Status written = file.AppendWhole(text);

  // Also after a failed write: on a full disk, deleting is what makes room.
  const Status begun = is_new ? Begin(name) : Status();
  // Runs even if Begin failed; of the three results, the first failure in order is returned.
  const Status accounted = Account(name, written ? text.size() : 0);
  if (!written) return written;
  return begun ? accounted : begun;
}

uint64_t DailyFiles::RolloverBytes() const {
  // A source's limit can only lower the folder's share. By default the share is 1 GiB / 16 = 64
  // MiB; a `rollover_share` of 0 counts as 1 and avoids dividing by zero.
  uint64_t most = folder_limits_.max_bytes / std::max<uint64_t>(folder_limits_.rollover_share, 1);
  if (limits_.max_bytes > 0) most = std::min(most, static_cast<uint64_t>(limits_.max_bytes));
  return most;
}

std::string DailyFiles::Admit(std::string_view source) {
  const std::string safe = SafeSource(source);
  // A source with a listed file or a remembered number is not new and uses up no place in the
  // window.
  if (!FilesOf(safe).empty()) return safe;
  // Keys sort by source before day, so this finds a source without knowing which days it has.
  const auto known = rollovers_.lower_bound({safe, Day()});
  if (known != rollovers_.end() && known->first.first == safe) return safe;

  // On the monotonic clock: a wall clock set forwards or back opens no new window.
  const Duration elapsed = clock_.Elapsed();
  // The window opens with a new source and does not slide: opened at minute 10 and an hour long,
  // it is replaced by the first new source from minute 70 on.
  if (!window_start_ || elapsed - *window_start_ >= folder_limits_.new_source_window) {
    window_start_ = elapsed;
    new_in_window_ = 0;
  }
  if (new_in_window_ >= folder_limits_.max_new_sources) return std::string(kOtherSources);
  ++new_in_window_;
  return safe;
}

Status DailyFiles::Account(const FileName& name, uint64_t bytes) {
  const std::string path = PathOf(name);
  auto known = folder_.find(path);
  if (known == folder_.end()) {
    // Measured on disk after the write, so the size already includes `bytes`; adding them again
    // would count them twice.
    std::optional<ExistingFile> file = Existing(name.slot, path);
    if (!file) return {};
    known = folder_.emplace(path, *std::move(file)).first;
    folder_bytes_ += known->second.size;
  } else {
    known->second.size += bytes;
    folder_bytes_ += bytes;
  }
  if (folder_bytes_ <= folder_limits_.max_bytes && folder_.size() <= folder_limits_.max_files) {
    return {};
  }

  std::vector<const ExistingFile*> oldest;
  oldest.reserve(folder_.size());
  for (const auto& [_, file] : folder_) oldest.push_back(&file);
  std::ranges::stable_sort(oldest, [](const ExistingFile* one, const ExistingFile* other) {
    return IsOlder(*one, *other);
  });
  // Paths are copied before anything is deleted, because Delete erases the entries that `oldest`
  // points to.
  std::vector<std::string> doomed;
  uint64_t bytes_left = folder_bytes_;
  size_t files_left = folder_.size();
  for (const ExistingFile* file : oldest) {
    if (bytes_left <= folder_limits_.max_bytes && files_left <= folder_limits_.max_files) break;
    if (file->path == path) continue;
    doomed.push_back(file->path);
    bytes_left -= file->size;
    --files_left;
  }
  for (const std::string& doomed_path : doomed) TRY(Delete(doomed_path));
  return {};
}

Status DailyFiles::Delete(const std::string& path) {
  const Status removed = RemoveAllBelow(parent_, InFolder(BaseName(path)));
  // A file that is already gone counts as deleted, so that its bytes leave the total.
  if (!removed && !removed.Is(kErrNotFound)) return removed;
  if (const auto known = folder_.find(path); known != folder_.end()) {
    folder_bytes_ -= known->second.size;
    folder_.erase(known);
  }
  if (index_) {
    // One file may be listed under two sources, so every list is searched.
    for (auto& [_, files] : *index_) {
      std::erase_if(files, [&](const ExistingFile& file) { return file.path == path; });
    }
  }
  return {};
}

std::string DailyFiles::CurrentPath(std::string_view source, const Day& day) const {
  return PathOf(CurrentName(source, day));
}

FileName DailyFiles::CurrentName(std::string_view source, const Day& day) const {
  FileName name{.source = SafeSource(source), .slot = {.day = day}};
  // A remembered number goes before the index; after the map is cleared, the index yields the
  // highest number again.
  if (const auto known = rollovers_.find({name.source, day}); known != rollovers_.end()) {
    name.slot.rollover = known->second;
    return name;
  }

  for (const ExistingFile& file : FilesOf(name.source)) {
    if (file.slot.day == day) name.slot = std::max(name.slot, file.slot);
  }
  return name;
}

std::string DailyFiles::InFolder(std::string_view name) const {
  return JoinPath(BaseName(directory_), name);
}

std::string DailyFiles::PathOf(const FileName& name) const {
  return directory_ + "/" + name.ToString();
}

const std::vector<ExistingFile>& DailyFiles::FilesOf(const std::string& source) const {
  if (!index_) {
    index_.emplace();
    // A folder that cannot be listed counts as empty, which lets the first Append create it.
    for (const FolderEntry& entry : ListFolder(directory_).value_or(std::vector<FolderEntry>())) {
      if (entry.IsFolder()) continue;
      // The source ends before the date, or before the date and a number; a name such as
      // a_20240101_20240307.log is a file of both "a" and "a_20240101".
      const size_t last = entry.name.rfind('_');
      const size_t before = last == std::string::npos || last == 0
                                ? std::string::npos
                                : entry.name.rfind('_', last - 1);
      for (const size_t cut : {last, before}) {
        if (cut == std::string::npos) continue;
        const std::string source = entry.name.substr(0, cut);
        const std::optional<FileSlot> slot = SlotOfSource(source, entry.name);
        if (!slot) continue;
        if (std::optional<ExistingFile> file = Existing(*slot, entry.path)) {
          // A file that fits two sources enters both lists, but its bytes are added to the folder
          // only once.
          if (folder_.try_emplace(entry.path, *file).second) folder_bytes_ += file->size;
          (*index_)[source].push_back(std::move(*file));
        }
      }
    }
  }
  static const std::vector<ExistingFile> kNone;
  const auto found = index_->find(source);
  return found == index_->end() ? kNone : found->second;
}

Status DailyFiles::Begin(const FileName& name) {
  if (rollovers_.size() >= kMaxRemembered) rollovers_.clear();
  rollovers_[{name.source, name.slot.day}] = name.slot.rollover;

  // Called for its effect: `index_` must be filled before it is used on the next line.
  FilesOf(name.source);
  std::vector<ExistingFile>& files = (*index_)[name.source];
  const std::string path = PathOf(name);
  if (std::ranges::none_of(files, [&](const ExistingFile& file) { return file.path == path; })) {
    // After a failed write there may be no file to add.
    if (std::optional<ExistingFile> file = Existing(name.slot, path)) files.push_back(*file);
  }
  std::ranges::stable_sort(files, IsOlder);

  // Today's current file stays whatever the dates of the others, so that entries dated ahead
  // cannot push out what is being written now; today's earlier files count as any other.
  const Time now = clock_.Now().Local();
  const Day today = Day::Of(now);
  const auto current_today = rollovers_.find({name.source, today});
  const std::optional<FileSlot> kept_today =
      current_today != rollovers_.end()
          ? std::optional<FileSlot>(FileSlot{.day = today, .rollover = current_today->second})
          : std::nullopt;
  // With 30 days, a file created exactly 30 days ago stays, and one of 31 days goes.
  const Time oldest_kept = now.StartOfDay().AddDays(-limits_.max_days);
  int64_t remaining = std::ssize(files);
  // Gathered first, since Delete erases from the very list that the loop walks.
  std::vector<std::string> doomed;
  for (const ExistingFile& file : files) {
    // Spared files still count in `remaining`, so the others make room for them.
    if (file.slot == name.slot || file.slot == kept_today) continue;

    const bool too_many = limits_.max_files >= 0 && remaining > limits_.max_files;
    const bool too_old = limits_.max_days > 0 && file.created < oldest_kept;
    if (!too_many && !too_old) break;
    doomed.push_back(file.path);
    --remaining;
  }
  for (const std::string& path : doomed) TRY(Delete(path));
  return {};
}

}  // namespace velmor::logs
