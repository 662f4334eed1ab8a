#include "automation/transfers/transfers.h"

#include <array>
#include <mutex>
#include <set>

#include "base/file.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::action {
namespace {

constexpr std::array<std::string_view, 6> kLayouts = {
    "2006-01-02T15:04:05Z07:00", "2006-01-02T15:04:05.999999999Z",
    "2006-01-02T15:04:05Z",      "2006-01-02 15:04:05.999999999",
    "2006-01-02 15:04:05",       "2006-01-02"};

// The layouts that a text with a zone may have.
constexpr size_t kZonedLayouts = 3;

bool HasZone(std::string_view text) {
  static const Pattern kZone(R"(Z|[-+]\d{2}:\d{2})");
  return kZone.Matches(text);
}

std::string LayoutList() {
  std::string list;
  for (const std::string_view layout : kLayouts) {
    if (!list.empty()) list += ", ";
    list += fmt::format("\"{}\"", layout);
  }
  return list;
}

}  // namespace

Result<Time> ParseBoxTime(std::string_view text, std::optional<Zone> zone) {
  const bool zoned = HasZone(text);
  const size_t first = zoned ? 0 : kZonedLayouts;
  const size_t end = zoned ? kZonedLayouts : kLayouts.size();
  for (size_t index = first; index < end; ++index) {
    if (Result<Time> time = ParseTime(kLayouts[index], text, zone.value_or(Zone::Utc()))) {
      return *time;
    }
  }
  return Errorf("datetime string {} should be instead in one of the following formats: [{}]", text,
                LayoutList());
}

Result<Zone> LoadFilterZone(std::string_view name) {
  return TRY(Zone::Load(name), "failed to load location");
}

Result<TimeWindow> ReadTimeWindow(const Properties& properties, Zone zone, Time now) {
  TimeWindow window;
  if (const std::string after = properties.GetStringDefault("ModifiedAfter"); !after.empty()) {
    window.after = TRY(ParseBoxTime(after, zone));
  }
  if (const std::string before = properties.GetStringDefault("ModifiedBefore"); !before.empty()) {
    window.before = TRY(ParseBoxTime(before, zone));
  }
  if (!properties.GetBoolDefault("ModifiedToday", false)) return window;

  const CivilTime today = now.Local().Civil();
  const Time start =
      Time::FromCivil({.year = today.year, .month = today.month, .day = today.day}, zone);
  // The next midnight: a day on which the clocks change lasts 23 or 25 hours.
  const Time end = start.AddDays(1);
  if (!window.after || *window.after < start || *window.after >= end) window.after = start;
  if (!window.before || *window.before <= start || *window.before > end) window.before = end;
  return window;
}

bool MatchesName(std::string_view name, std::string_view target, std::string_view mode) {
  if (target.empty()) return true;
  if (mode == "ExactMatch") return name == target;
  if (mode == "PartialMatch") return Contains(name, target);
  return false;
}

std::string FreeFileName(std::string_view folder, std::string_view name,
                         const std::function<bool(const std::string& path)>& exists) {
  std::string path = JoinPath(folder, name);
  const std::string last(BaseName(path));
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : last.substr(dot);
  for (int number = 1; exists(path); ++number) {
    path = JoinPath(folder, fmt::format("{} ({}){}", stem, number, extension));
  }
  return path;
}

Error Wrapped(std::string_view what, const Error& cause) {
  return cause.WithText(fmt::format("{}:  {}", what, cause.Text()));
}

// A download goes to a scratch file beside its target, charged to the disk's room, and takes the
// target's name only once it is whole: one cut short, or one that the room cannot take, leaves no
// part behind, and the file that it was to replace stays as it was.
Result<int64_t> SaveToFile(std::string_view path, Reader& content) {
  FileReplacement file =
      TRY(FileReplacement::Begin(path, kDownloadedFileMode), "failed to create file");
  const uint64_t copied = TRY(Copy(file, content), "failed to copy");
  TRY(file.Commit(), "failed to create file");
  return static_cast<int64_t>(copied);
}

size_t DownloadLimit(std::string_view target) {
  return target == "File" ? http::kStreamedReplyLimit : http::kDefaultReplyLimit;
}

size_t DownloadLimit(const DownloadTarget& target) {
  return target.to_file ? http::kStreamedReplyLimit : http::kDefaultReplyLimit;
}

Outcome DownloadedPayload(const Helper& helper, std::string_view target, Reader& content) {
  int64_t length = 0;
  std::string bytes;
  if (target == "File") {
    // Named only now: stored actions expect the object to be asked for first.
    const std::string name = TRY(helper.GetProperties().GetStringRequired("Filename"));
    length = TRY(SaveToFile(helper.DataCanonicalPath(name), content));
  } else {
    bytes = TRY(ReadAll(content), "failed to read");
    length = std::ssize(bytes);
  }
  Payload output = NewPayload(Blob{std::move(bytes)});
  output.variables.Set("ReadLength", length);
  return output;
}

namespace {

// The data files that downloads of this process are writing and have not yet put in place: two
// runs that overlap, as a timer's may, would otherwise both find one name free.
class TakenNames {
 public:
  // The free name for `name` in `folder`, as FreeFileName() chooses it, now taken until released.
  std::string Reserve(std::string_view folder, std::string_view name,
                      const std::function<bool(const std::string& path)>& exists) {
    const std::scoped_lock lock(mutex_);
    std::string path = FreeFileName(folder, name, [&](const std::string& candidate) {
      return names_.contains(candidate) || exists(candidate);
    });
    names_.insert(path);
    return path;
  }

  void Release(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    names_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

TakenNames& Downloading() {
  static TakenNames names;
  return names;
}

}  // namespace

Status DeliverDownload(const Helper& helper, const DownloadTarget& target, std::string_view name,
                       Reader& content, Payload& payload) {
  if (!target.to_file) {
    Result<std::string> bytes = ReadAll(content);
    if (!bytes) return Wrapped("failed to read", bytes.error());
    payload.variables.Set("ReadLength", std::ssize(*bytes));
    payload.SetPayload(Blob{std::move(*bytes)});
    return {};
  }
  // Made in every case: with overwriting, too, the file must find its folder.
  if (Status made = MakeFolders(helper.DataCanonicalPath(target.folder), 0777); !made) {
    return Wrapped("failed to mkdir", made.error());
  }
  std::string path = JoinPath(target.folder, name);
  std::optional<std::string> reserved;
  if (!target.overwrite) {
    reserved = Downloading().Reserve(target.folder, name, [&](const std::string& candidate) {
      return PathExists(helper.DataCanonicalPath(candidate));
    });
    path = *reserved;
  }
  const ScopeExit release([&] {
    if (reserved) Downloading().Release(*reserved);
  });
  // Written whole before it takes its name, as SaveToFile() does; a free name that another
  // writer has taken meanwhile is left to it.
  Result<FileReplacement> file =
      FileReplacement::Begin(helper.DataCanonicalPath(path), kDownloadedFileMode);
  if (!file) return Wrapped("failed to create file", file.error());
  const Result<uint64_t> copied = Copy(*file, content);
  if (!copied) return Wrapped("failed to copy", copied.error());
  if (Status placed = target.overwrite ? file->Commit() : file->CommitNew(); !placed) {
    return Wrapped("failed to create file", placed.error());
  }
  payload.SetPayload(Blob{});
  payload.variables.Set("Filename", path);
  payload.variables.Set("ReadLength", static_cast<int64_t>(*copied));
  return {};
}

Status PostDownloads(Helper& helper, Payload& input, size_t count,
                     const std::function<Result<Payload>(size_t index)>& download) {
  for (size_t index = 0; index < count; ++index) {
    Result<Payload> payload = download(index);
    if (!payload) {
      helper.Log().Info("{}", payload.error().Text());
      continue;
    }
    TRY(helper.PostPayload(std::move(*payload), input), "failed to post payload");
  }
  return {};
}

}  // namespace velmor::action
