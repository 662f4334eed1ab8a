// A folder of the hub that users may look into, and the records that describe what it holds.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "value/record.h"

namespace velmor::control {

// What users make in an area is open to every program of the hub, less the umask.
inline constexpr mode_t kOpenFolderMode = 0777;

// A file or a folder. Both paths are relative to the area's root, which itself has an empty path
// and the parent "..".
struct Node {
  std::string parent_folder_path;
  std::string name;
  std::string path;

  static constexpr auto kFields = Fields(Field("ParentFolderPath", &Node::parent_folder_path),
                                         Field("Name", &Node::name), Field("Path", &Node::path));
};

// Both lists are in byte order of the names. A link counts as a file, whatever it leads to.
struct Folder : Node {
  std::vector<Folder> folders;
  std::vector<Node> files;

  static constexpr auto kFields =
      Fields(Node::kFields, Field("Folders", &Folder::folders), Field("Files", &Folder::files));
};

// A "location" is a path on disk that Locate() gave. Any thread may use an area.
class FileArea {
 public:
  static constexpr int64_t kWholeTree = -1;

  explicit FileArea(std::string_view root);

  // Where `name` in `folder`, or else that folder itself, lies on disk. Fails with
  // kErrOutsideFolder when either leads out of the area, by its elements or through a link on the
  // way: programs of the hub write the areas too. Only the last element of a `name` may be a link,
  // so that a link can be renamed or removed; whatever opens that entry goes through no link.
  Result<std::string> Locate(std::string_view folder, std::string_view name = {}) const;

  // Removes what lies at `location`, with everything below it, following no link on the way even
  // when one has come there since Locate().
  Status RemoveAt(std::string_view location) const;

  // Makes the folder at `location`, and with `parents` the folders on the way that are missing, and
  // renames an entry without replacing one, in the same way.
  Status MakeFolderAt(std::string_view location, bool parents) const;
  Status RenameAt(std::string_view from, std::string_view to) const;

  // Makes or replaces the file at `location` in the same way. A link at `location` itself fails
  // with kErrOutsideFolder.
  Result<FileReplacement> ReplaceAt(std::string_view location, mode_t mode) const;

  bool IsRoot(std::string_view location) const { return location == root_; }
  const std::string& Root() const { return root_; }

  Node NodeAt(std::string_view location) const;

  // Lists `depth` levels, or all when it is negative. A folder that cannot be read looks empty.
  Folder FolderAt(std::string_view location, int64_t depth = 1) const;

 private:
  // A location as a path below the root.
  std::string_view Below(std::string_view location) const;

  std::string root_;
};

}  // namespace velmor::control
