#include "services/logs/logging/daily_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {
namespace {

// Senders choose sources and days freely, so no more current files than this are remembered.
constexpr size_t kMaxRemembered = 4096;

struct ExistingFile {
  FileSlot slot;
  std::string path;
  Time created;  // The beginning of that local day.
};

std::string SafeSource(std::string_view source) {
  std::string safe(source);
  std::ranges::replace_if(
      safe, [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  return safe;
}

void CutAtCharacter(std::string& text, size_t size) {
  if (text.size() <= size) return;
  const auto is_continuation = [](char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; };
  while (size > 0 && is_continuation(text[size])) --size;
  text.resize(size);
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

// Oldest first.
std::vector<ExistingFile> ListFiles(const std::string& directory, std::string_view source) {
  std::vector<ExistingFile> files;
  for (const FolderEntry& entry : ListFolder(directory).value_or(std::vector<FolderEntry>())) {
    const std::optional<FileSlot> slot = SlotOfSource(source, entry.name);
    if (!slot || entry.IsFolder()) continue;
    if (const std::optional<Time> created = CreationTime(entry.path)) {
      files.push_back({*slot, entry.path, created->StartOfDay()});
    }
  }
  std::ranges::stable_sort(files, {}, [](const ExistingFile& file) {
    return std::tuple(file.slot.day, file.created, file.slot.rollover);
  });
  return files;
}

}  // namespace

Status DailyFiles::Append(std::string_view source, const Day& day, std::span<std::string> lines) {
  FileName name = CurrentName(source, day);
  bool is_new = !rollovers_.contains({name.source, day});
  if (limits_.max_bytes > 0 && name.slot.rollover < UINT32_MAX) {
    const Result<FileInfo> info = Stat(PathOf(name));
    if (info && std::cmp_greater(info->size, limits_.max_bytes)) {
      ++name.slot.rollover;
      is_new = true;
    }
  }

  Result<File> opened = File::Append(PathOf(name));
  if (opened.Is(kErrNotFound)) {
    TRY(MakeFolders(directory_));
    opened = File::Append(PathOf(name));
  }
  File file = TRY(std::move(opened));

  std::string text;
  for (std::string& line : lines) {
    CutAtCharacter(line, kMaxLineSize - 1);
    text.append(line).append("\n");
  }
  const Status written = file.Write(text);

  // Also after a failed write: on a full disk, deleting is what makes room.
  const Status begun = is_new ? Begin(name) : Status();
  return written ? begun : written;
}

std::string DailyFiles::CurrentPath(std::string_view source, const Day& day) const {
  return PathOf(CurrentName(source, day));
}

FileName DailyFiles::CurrentName(std::string_view source, const Day& day) const {
  FileName name{.source = SafeSource(source), .slot = {.day = day}};
  if (const auto known = rollovers_.find({name.source, day}); known != rollovers_.end()) {
    name.slot.rollover = known->second;
    return name;
  }

  for (const ExistingFile& file : ListFiles(directory_, name.source)) {
    if (file.slot.day == day) name.slot = std::max(name.slot, file.slot);
  }
  return name;
}

std::string DailyFiles::PathOf(const FileName& name) const {
  return directory_ + "/" + name.ToString();
}

Status DailyFiles::Begin(const FileName& name) {
  if (rollovers_.size() >= kMaxRemembered) rollovers_.clear();
  rollovers_[{name.source, name.slot.day}] = name.slot.rollover;

  const std::vector<ExistingFile> files = ListFiles(directory_, name.source);
  const Time oldest_kept = clock_.Now().StartOfDay().AddDays(-limits_.max_days);
  int64_t remaining = std::ssize(files);
  for (const ExistingFile& file : files) {
    if (file.slot == name.slot) continue;

    const bool too_many = limits_.max_files >= 0 && remaining > limits_.max_files;
    const bool too_old = limits_.max_days > 0 && file.created < oldest_kept;
    if (!too_many && !too_old) break;
    TRY(Remove(file.path));
    --remaining;
  }
  return {};
}

}  // namespace velmor::logs
