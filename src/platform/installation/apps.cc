#include "platform/installation/apps.h"

#include "base/file.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::installation {
namespace {

constexpr std::string_view kAppEnding = ".app";

Status Walk(std::string_view folder, const std::string& base_id, const AppVisitor& visit,
            const UnreadableAppHandler& on_unreadable) {
  for (const FolderEntry& entry : ListFolder(folder).value_or(std::vector<FolderEntry>())) {
    if (!entry.name.ends_with(kAppEnding)) continue;

    const Result<FileInfo> info = Stat(entry.path);
    if (!info) TRY(on_unreadable ? on_unreadable(info.error()) : info.error());
    if (!info || !info->IsFolder()) continue;

    const std::string name(TrimSuffix(entry.name, kAppEnding));
    const std::string id = base_id.empty() ? name : JoinId({base_id, name});
    TRY(visit(entry.path, id));
    TRY(Walk(entry.path, id, visit, on_unreadable));
  }
  return {};
}

}  // namespace

Status WalkApps(std::string_view root, const AppVisitor& visit,
                const UnreadableAppHandler& on_unreadable) {
  return Walk(root, "", visit, on_unreadable);
}

Status WalkApps(const AppVisitor& visit, const UnreadableAppHandler& on_unreadable) {
  return WalkApps(AppSourceFolder(), visit, on_unreadable);
}

std::vector<std::string> SplitId(std::string_view id) { return Split(id, "/"); }

std::string JoinId(const std::vector<std::string>& parts) { return Join(parts, "/"); }

std::string LocalId(std::string_view id) { return SplitId(id).back(); }

}  // namespace velmor::installation
