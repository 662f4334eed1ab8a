#include <algorithm>

#include "automation/components/box/box_api.h"
#include "automation/components/box/kinds.h"
#include "automation/transfers/transfers.h"
#include "base/text.h"
#include "net/query.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMs = 60000;

// Entries whose time does not read come last, in either direction.
bool EarlierModified(const BoxEntry& a, const BoxEntry& b, bool ascending) {
  const Result<Time> first = ParseRfc3339(a.modified_at);
  const Result<Time> second = ParseRfc3339(b.modified_at);
  if (!first || !second) return first.has_value() && !second.has_value();
  return ascending ? *first < *second : *second < *first;
}

void Sort(std::vector<BoxEntry>& entries, std::string_view order) {
  const auto by = [&](auto less) { std::sort(entries.begin(), entries.end(), less); };
  if (order == "FilenameAsc") by([](auto& a, auto& b) { return a.name < b.name; });
  if (order == "FilenameDesc") by([](auto& a, auto& b) { return b.name < a.name; });
  if (order == "ModifiedTimeAsc") by([](auto& a, auto& b) { return EarlierModified(a, b, true); });
  if (order == "ModifiedTimeDesc") {
    by([](auto& a, auto& b) { return EarlierModified(a, b, false); });
  }
  if (order == "FileSizeAsc") by([](auto& a, auto& b) { return a.size < b.size; });
  if (order == "FileSizeDesc") by([](auto& a, auto& b) { return b.size < a.size; });
}

}  // namespace

Outcome BoxList(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string target = properties.GetStringDefault("SearchTarget");
  const std::string path = properties.GetStringDefault("BoxFolderPath");
  const int64_t timeout = properties.GetIntDefault("Timeout", kDefaultTimeoutMs);
  const std::string order = TRY(properties.GetStringRequired(
      "SortOrder", In({"FilenameAsc", "FilenameDesc", "ModifiedTimeAsc", "ModifiedTimeDesc",
                       "FileSizeAsc", "FileSizeDesc"})));
  TRY(properties.GetBoolRequired("ModifiedToday"));
  const std::string mode =
      TRY(properties.GetStringRequired("SearchType", In({"ExactMatch", "PartialMatch"})));
  const bool folders = properties.GetBoolDefault("IncDIR", false);
  const bool files = properties.GetBoolDefault("IncFILE", true);
  if (!files && !folders) {
    helper.Log().Info("component: BoxList: no files are found");
    return std::nullopt;
  }
  const Zone zone = TRY(LoadFilterZone(properties.GetStringDefault("Timezone", "Local")));
  const TimeWindow window = TRY(ReadTimeWindow(properties, zone, Time::Now()));
  const std::string token = TRY(BoxAccessToken(helper));
  const Context& run = helper.GetContext();
  const Context context = timeout > 0 ? Context(run.WithTimeout(timeout * 1ms)) : run;
  const BoxSession session{helper, context, token};

  std::string folder(kBoxRoot);
  if (!path.empty()) {
    folder = TRY(SearchPathInBox(session, path), "");
    if (folder.empty()) {
      helper.Log().Info("component: BoxList: no folder paths are found");
      return std::nullopt;
    }
  }
  const net::Query query{{"direction", "DESC"},
                         {"fields", "created_at,modified_at,name,file_version,size"},
                         {"sort", "date"}};
  Result<std::vector<BoxEntry>> entries =
      SearchFilesInBoxFolderByID(session, folder, query.Encode());
  if (!entries) return Verbatim(entries.error());
  Sort(*entries, order);

  const std::string prefix(Trim(path, "/"));
  bool posted = false;
  for (const BoxEntry& entry : *entries) {
    const bool is_folder = entry.type == "folder";
    if (!(entry.type == "file" && files) && !(is_folder && folders)) continue;
    if (!MatchesName(entry.name, target, mode)) continue;
    const Result<Time> modified = ParseBoxTime(entry.modified_at);
    if (!modified) {
      helper.Log().Info("component: BoxList: unable to parse modification date for the file {}",
                        entry.name);
      continue;
    }
    if (!window.Contains(*modified)) continue;

    Object item{{"Path", prefix.empty() ? entry.name : prefix + "/" + entry.name},
                {"Filename", entry.name},
                {"Size", entry.size},
                {"IsDir", is_folder},
                {"ModifiedTime", modified->In(zone)},
                {"ParentFolderID", folder},
                {"ID", entry.id}};
    TRY(helper.PostPayload(NewPayload(std::move(item)), input), "failed to post payload");
    posted = true;
  }
  if (!posted) helper.Log().Info("component: BoxList: no files are found");
  return std::nullopt;
}

}  // namespace velmor::action
