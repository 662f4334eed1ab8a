/*
 * Confines work on files to one folder and describes what that folder holds. Locate() turns a
 * client's folder and name into a location on disk, and the other methods expect such a location.
 * Those that change the disk hand the root and the path below it separately to helpers, so that
 * the way down is checked again at the time of the change. Only the root is stored, and it never
 * changes after construction.
 */
#include "services/control/files/file_area.h"

#include <algorithm>
#include <ranges>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::control {

namespace {

// Whether one of the first `count` elements of `relative` below `root` is a link. A missing element
// ends the search, since nothing can lie below it.
bool PassesLink(std::string_view root, std::string_view relative, size_t count) {
  // The split leaves what follows the first `count` elements in one last part, which take() drops.
  std::string walked(root);
  for (const std::string& element : Split(relative, "/", count + 1) | std::views::take(count)) {
    walked = JoinPath(walked, element);
    const Result<FileInfo> info = StatLink(walked);
    if (!info) return false;
    if (info->type == FileType::kLink) return true;
  }
  return false;
}

}  // namespace

FileArea::FileArea(std::string_view root) : root_(CleanPath(root)) {}

Result<std::string> FileArea::Locate(std::string_view folder, std::string_view name) const {
  // The folder is tested alone too: else a name could lead back in from outside, and a renaming
  // that starts there would end there.
  const std::string folder_location = TRY(ConfinePathStrictly(root_, folder));
  std::string location = TRY(ConfinePathStrictly(root_, fmt::format("{}/{}", folder, name)));
  // The root itself has no elements below it to search for links.
  if (IsRoot(location)) return location;

  const std::string_view relative = Below(location);
  size_t elements = std::ranges::count(relative, '/') + 1;
  // Leaves out the entry that `name` stands for. For "a/b" and "c" only "a" and "b" are tested,
  // but without a name all elements of the folder are.
  if (location != folder_location && !name.empty()) --elements;
  if (PassesLink(root_, relative, elements)) {
    return Error(kErrOutsideFolder).Wrap("{}", JoinPath(folder, name));
  }
  return location;
}

std::string_view FileArea::Below(std::string_view location) const {
  return TrimPrefix(TrimPrefix(location, root_), "/");
}

Status FileArea::RemoveAt(std::string_view location) const {
  return RemoveAllBelow(root_, Below(location));
}

Status FileArea::MakeFolderAt(std::string_view location, bool parents) const {
  // Only the folders above the last are made here, so that the last one can still be reported as
  // taken.
  if (parents) TRY(MakeFoldersBelow(root_, FolderName(Below(location)), kOpenFolderMode));
  return MakeFolderBelow(root_, Below(location), kOpenFolderMode);
}

Status FileArea::RenameAt(std::string_view from, std::string_view to) const {
  return RenameNoReplaceBelow(root_, Below(from), Below(to));
}

Result<FileReplacement> FileArea::ReplaceAt(std::string_view location, mode_t mode) const {
  return FileReplacement::BeginBelow(root_, Below(location), mode);
}

Node FileArea::NodeAt(std::string_view location) const {
  if (IsRoot(location)) return {.parent_folder_path = "..", .name = BaseName(root_)};

  const std::string_view path = TrimPrefix(TrimPrefix(location, root_), "/");
  // The parent keeps its slash in the split: "a/b" gives "a/" and "b", and the slash is trimmed
  // below.
  const auto [parent, name] = SplitPath(path);
  return {.parent_folder_path = std::string(TrimSuffix(parent, "/")),
          .name = std::string(name),
          .path = std::string(path)};
}

Folder FileArea::FolderAt(std::string_view location, int64_t depth) const {
  Folder folder{NodeAt(location)};
  if (depth == 0) return folder;

  for (const FolderEntry& entry : ListFolder(location).value_or(std::vector<FolderEntry>())) {
    if (entry.IsFolder()) {
      // A negative depth is passed on unchanged, so it never reaches 0 and the descent ends only
      // where there are no more folders.
      folder.folders.push_back(FolderAt(entry.path, depth < 0 ? depth : depth - 1));
    } else {
      folder.files.push_back(NodeAt(entry.path));
    }
  }
  return folder;
}

}  // namespace velmor::control
