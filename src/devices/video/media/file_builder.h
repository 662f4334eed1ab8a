// The names of the media files that cameras write: a folder, and a file name made of a prefix, a
// base name, a suffix and an extension.

#pragma once

#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace velmor::video {

// An identifier, such as a USB serial number, as one element of a media path: it cannot lead out
// of the folder that it is joined to.
std::string PathElement(std::string_view identifier);

// The sortable local time of now, to the tenth of a second: fifteen digits.
std::string SortableDateTimeString();

// The eight digits of today's local date, which name the folder of the day's media.
std::string DateFolderName();

class FileBuilder {
 public:
  // The parts of an existing or wished path: "/a/b/clip.tar.gz" is the folder "/a/b", the base
  // name "clip.tar" and the extension "gz".
  static FileBuilder FileAt(std::string_view path);

  FileBuilder& InDir(std::string_view folder);
  FileBuilder& WithPrefix(std::string_view prefix);
  FileBuilder& WithSuffix(std::string_view suffix);
  FileBuilder& WithName(std::string_view name);
  FileBuilder& WithExt(std::string_view extension);  // Leading dots are dropped.

  // The time of now, `name` and "automated", as cameras name their recordings; a "/" of `name`
  // becomes "_", so that the file stays in its folder.
  FileBuilder& AutomatedFor(std::string_view name);

  const std::string& Dir() const { return folder_; }
  const std::string& Ext() const { return extension_; }
  std::string Fullname() const;  // Prefix, name and suffix, then "." and the extension if any.
  std::string Fullpath() const;

  // Makes the folder when there is one, then creates or empties the file.
  Result<File> CreateFile() const;

 private:
  std::string folder_;
  std::string suffix_;
  std::string prefix_;
  std::string basename_;
  std::string extension_;
};

}  // namespace velmor::video
