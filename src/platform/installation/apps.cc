#include "platform/installation/apps.h"

#include <algorithm>

#include "base/file.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::installation {
namespace {

constexpr std::string_view kAppEnding = ".app";

// `around` holds the real paths of the folders that the walk is inside. A link back to one of them
// is passed over: two such links would make each level hold both again, and the walk endless.
Status Walk(std::string_view folder, const std::string& base_id, const AppVisitor& visit,
            const UnreadableAppHandler& on_unreadable, std::vector<std::string>& around) {
  for (const FolderEntry& entry : ListFolder(folder).value_or(std::vector<FolderEntry>())) {
    if (!entry.name.ends_with(kAppEnding)) continue;

    const Result<FileInfo> info = Stat(entry.path);
    if (!info) TRY(on_unreadable ? on_unreadable(info.error()) : info.error());
    if (!info || !info->IsFolder()) continue;

    std::string real = RealPath(entry.path).value_or(entry.path);
    if (std::ranges::find(around, real) != around.end()) continue;

    const std::string name(TrimSuffix(entry.name, kAppEnding));
    const std::string id = base_id.empty() ? name : JoinId({base_id, name});
    TRY(visit(entry.path, id));
    around.push_back(std::move(real));
    const Status walked = Walk(entry.path, id, visit, on_unreadable, around);
    around.pop_back();
    TRY(walked);
  }
  return {};
}

}  // namespace

Status WalkApps(std::string_view root, const AppVisitor& visit,
                const UnreadableAppHandler& on_unreadable) {
  std::vector<std::string> around = {RealPath(root).value_or(std::string(root))};
  return Walk(root, "", visit, on_unreadable, around);
}

Status WalkApps(const AppVisitor& visit, const UnreadableAppHandler& on_unreadable) {
  return WalkApps(AppSourceFolder(), visit, on_unreadable);
}

std::vector<std::string> SplitId(std::string_view id) { return Split(id, "/"); }

std::string JoinId(const std::vector<std::string>& parts) { return Join(parts, "/"); }

std::string LocalId(std::string_view id) { return SplitId(id).back(); }

}  // namespace velmor::installation
