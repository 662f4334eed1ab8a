#include "automation/components/openai/image_files.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::action {
namespace {

// Before the process's file mask, as every file of the data folder.
constexpr mode_t kImageMode = 0666;
constexpr mode_t kImageFolderMode = 0777;

// The picture is charged to the disk's room before the file's old content goes, so that one the
// disk cannot take leaves the file as it was.
// A pipe, a device or a folder at the name is no file to save a picture in.
Status WriteImage(File file, std::string_view bytes) {
  if (!TRY(file.Stat()).IsRegular()) {
    return Errorf(kErrNotRegularFile, "open {}: not a regular file", file.Path());
  }
  TRY(file.ChargeToDisk(bytes.size()));
  TRY(file.Truncate(0));
  TRY(file.Write(bytes));
  return file.Close();
}

}  // namespace

NumberedName TrimPathWithAppendedNumerals(std::string_view path) {
  const std::string stem = BaseTrimExtension(path);
  // The rightmost hyphen with a character before it and a digit after it.
  for (size_t hyphen = stem.size() - std::min<size_t>(stem.size(), 2); hyphen > 0; --hyphen) {
    if (stem[hyphen] != '-' || !IsDigit(stem[hyphen + 1])) continue;
    size_t end = hyphen + 1;
    while (end < stem.size() && IsDigit(stem[end])) ++end;
    int64_t number = -1;
    const char* first = stem.data() + hyphen + 1;
    if (std::from_chars(first, stem.data() + end, number).ec != std::errc()) number = -1;
    return {stem.substr(0, hyphen), number};
  }
  return {stem, -1};
}

Result<int64_t> FindHighestIncrement(std::string_view path) {
  const FileInfo info = TRY(Stat(path),
                            "tried to find highest increment of file name at '{}' but failed while "
                            "determining file or directory-ness",
                            path);
  if (info.IsFolder()) return -1;
  const std::vector<FolderEntry> entries =
      TRY(ListFolder(FolderName(path)),
          "tried to find highest increment of file name at "
          "'{}' but failed while enumerating the base directory",
          path);
  const std::string prefix = TrimPathWithAppendedNumerals(path).prefix;
  int64_t highest = -1;
  for (const FolderEntry& entry : entries) {
    if (entry.IsFolder()) continue;
    const NumberedName name = TrimPathWithAppendedNumerals(entry.name);
    if (name.prefix == prefix && name.number > highest) highest = name.number;
  }
  return highest;
}

Result<std::string> SaveImage(std::string_view name, std::string_view bytes, bool overwrite) {
  const std::string folder = FolderName(name);
  if (!Stat(folder)) {
    TRY(MakeFolders(folder, kImageFolderMode),
        "tried to save image, but failed while creating file path");
  }
  const std::string stem = BaseTrimExtension(name);
  std::string extension = Extension(BaseName(name));
  if (extension.empty()) extension = ".png";
  const std::string candidate = JoinPath(folder, stem + extension);
  const auto write_error = [](const Error& error) {
    return error.Wrap("tried to save OpenAI image file, but couldn't write to disk");
  };

  if (overwrite) {
    // A pipe that no one reads fails at once rather than hold the run and the program's stop.
    Result<File> file =
        File::OpenWith(candidate, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, kImageMode);
    if (!file) return write_error(file.error());
    if (Status written = WriteImage(std::move(*file), bytes); !written) {
      return write_error(written.error());
    }
    return candidate;
  }
  const auto create_new = [](const std::string& path) {
    return File::OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, kImageMode);
  };
  // A file made here that could not take the picture goes again, so that no empty file takes a
  // number.
  const auto write = [&](File file, const std::string& path) -> Result<std::string> {
    if (Status written = WriteImage(std::move(file), bytes); !written) {
      (void)Remove(path);
      return write_error(written.error());
    }
    return path;
  };
  Result<File> created = create_new(candidate);
  if (created) return write(std::move(*created), candidate);
  if (ErrorNumber(created.error()) != EEXIST) return write_error(created.error());
  // A folder of that name is no file to number beside.
  if (const Result<FileInfo> existing = Stat(candidate); existing && existing->IsFolder()) {
    return write_error(created.error());
  }
  int64_t number = TRY(FindHighestIncrement(candidate),
                       "tried to save image, but failed while finding increment");
  while (true) {
    // A file numbered with the largest number would otherwise make the next one wrap.
    if (number == std::numeric_limits<int64_t>::max()) {
      return Errorf("tried to save image, but failed while finding increment: no number follows {}",
                    number);
    }
    const std::string path = JoinPath(folder, fmt::format("{}-{}{}", stem, ++number, extension));
    created = create_new(path);
    if (created) return write(std::move(*created), path);
    if (ErrorNumber(created.error()) != EEXIST) return write_error(created.error());
  }
}

}  // namespace velmor::action
