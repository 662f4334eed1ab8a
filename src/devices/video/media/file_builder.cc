/*
 * Composes names and paths for media files and creates the files. A FileBuilder collects its parts
 * through chained setters, each returning the builder itself; Fullname and Fullpath join them on
 * demand, and nothing touches the disk until CreateFile.
 */
#include "devices/video/media/file_builder.h"

#include "base/path.h"
#include "base/stamped_file.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::video {
namespace {

// Media folders and files are shared with the programs that read them, as the umask allows.
constexpr mode_t kMediaFolderMode = 0777;
constexpr mode_t kMediaFileMode = 0666;

}  // namespace

std::string PathElement(std::string_view identifier) {
  std::string element = ReplaceAll(identifier, "/", "_");
  // Only a whole element of one or two dots is special in a path, so "..a" stays as it is, and
  // "a/b" has already become "a_b".
  if (element.empty() || element == "." || element == "..") element = "_";
  return element;
}

std::string SortableDateTimeString() { return SortableTimeStamp(Time::Now()); }

// The layout is a sample date, 2 January 2006, standing for year, month and day.
std::string DateFolderName() { return FormatTime(Time::Now().Local(), "20060102"); }

FileBuilder FileBuilder::FileAt(std::string_view path) {
  FileBuilder builder;
  builder.folder_ = FolderName(path);
  builder.basename_ = BaseTrimExtension(path);
  // Goes through WithExt so that no leading dot is stored; Fullname adds its own.
  builder.WithExt(Extension(path));
  return builder;
}

FileBuilder& FileBuilder::InDir(std::string_view folder) {
  folder_ = folder;
  return *this;
}

FileBuilder& FileBuilder::WithPrefix(std::string_view prefix) {
  prefix_ = prefix;
  return *this;
}

FileBuilder& FileBuilder::WithSuffix(std::string_view suffix) {
  suffix_ = suffix;
  return *this;
}

FileBuilder& FileBuilder::WithName(std::string_view name) {
  basename_ = name;
  return *this;
}

FileBuilder& FileBuilder::WithExt(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  extension_ = extension;
  return *this;
}

FileBuilder& FileBuilder::AutomatedFor(std::string_view name) {
  // The time is taken now, so later calls of Fullname keep giving the same name.
  prefix_ = SortableDateTimeString();
  // The name is a camera's identifier, which may hold a "/" (a USB serial number).
  basename_ = ReplaceAll(name, "/", "_");
  suffix_ = "automated";
  return *this;
}

std::string FileBuilder::Fullname() const {
  // The parts are joined without separators: "a", "b", "c" and "jpg" give "abc.jpg".
  std::string name = prefix_ + basename_ + suffix_;
  if (!extension_.empty()) name += "." + extension_;
  return name;
}

std::string FileBuilder::Fullpath() const { return JoinPath(folder_, Fullname()); }

Result<File> FileBuilder::CreateFile() const {
  // An empty folder skips this step, and a failure here returns before any file is created.
  if (!folder_.empty()) TRY(MakeFolders(folder_, kMediaFolderMode));
  return File::Create(Fullpath(), kMediaFileMode);
}

}  // namespace velmor::video
