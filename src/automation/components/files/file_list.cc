#include <algorithm>
#include <tuple>

#include "automation/components/files/files.h"
#include "automation/components/files/time_range.h"
#include "automation/engine/contract/data_files.h"
#include "base/file.h"
#include "base/path.h"
#include "value/record.h"

namespace velmor::action {
namespace {

struct ListedFile {
  std::string path;  // Relative to the data folder when it lies there.
  std::string name;
  int64_t size = 0;
  Time modified;

  static constexpr auto kFields =
      Fields(Field("Path", &ListedFile::path), Field("Name", &ListedFile::name),
             Field("Size", &ListedFile::size), Field("ModTime", &ListedFile::modified));
};

Result<std::vector<ListedFile>> FindFiles(const Helper& helper, std::string_view patterns,
                                          const TimeRange& range) {
  const Properties& properties = helper.GetProperties();
  const bool with_files = properties.GetBoolDefault("IncFILE", true);
  const bool with_folders = properties.GetBoolDefault("IncDIR", false);
  const bool with_hidden = properties.GetBoolDefault("IncHidden", false);
  std::vector<ListedFile> files;
  if (!with_files && !with_folders) return files;

  const std::vector<std::string> paths = TRY(ListDataFiles(helper, patterns, MissingFile::kSkip));
  for (const std::string& path : paths) {
    TRY(helper.GetContext().Check());
    const FileInfo info = TRY(Stat(path), "failed to stat");
    const Time modified = info.ModifiedTime().Local();
    if ((info.IsFolder() ? with_folders : with_files) && (with_hidden || !IsHiddenFile(path)) &&
        range.Contains(modified)) {
      files.push_back({helper.TrimDataPrefixPath(path), BaseName(path),
                       static_cast<int64_t>(info.size), modified});
    }
  }
  return files;
}

void SortFiles(std::vector<ListedFile>& files, std::string_view order) {
  const auto sort_by = [&](auto key) {
    if (order.ends_with("Desc")) {
      std::ranges::stable_sort(files, std::ranges::greater(), key);
    } else {
      std::ranges::stable_sort(files, std::ranges::less(), key);
    }
  };
  if (order.starts_with("FilePath")) {
    sort_by(&ListedFile::path);
  } else if (order.starts_with("Filename")) {
    sort_by(&ListedFile::name);
  } else if (order.starts_with("FileSize")) {
    sort_by([](const ListedFile& file) { return std::tie(file.size, file.name); });
  } else {
    sort_by([](const ListedFile& file) { return std::tie(file.modified, file.name); });
  }
}

}  // namespace

Outcome FileList(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string patterns = TRY(properties.GetStringRequired("Pattern"));
  const int64_t limit = properties.GetIntDefault("MaxFileCount", 0);
  const std::string order = TRY(properties.GetStringRequired(
      "SortOrder", In({"FilePathAsc", "FilePathDesc", "FilenameAsc", "FilenameDesc",
                       "ModifiedTimeAsc", "ModifiedTimeDesc", "FileSizeAsc", "FileSizeDesc"})));
  const TimeRange range = TRY(GetFilterTimeRange(properties, Time::Now()));
  if (!range.IsOpen()) {
    helper.Log().Info("component: FileList: using search range {}", range.Describe());
  }

  std::vector<ListedFile> files = TRY(FindFiles(helper, patterns, range), "failed to walk list");
  if (files.empty()) helper.Log().Info("component: FileList: no files are found");
  SortFiles(files, order);
  if (limit > 0 && limit < std::ssize(files)) files.resize(limit);

  for (const ListedFile& file : files) {
    // The payload holds a map, written with its keys sorted, and not the record.
    Payload output = NewPayload(Value(TRY(ToValue(file)).Members()));
    TRY(helper.PostPayload(std::move(output), input), "failed to post payload");
  }
  return std::nullopt;
}

}  // namespace velmor::action
