// FileDelete, FileCopy and FileRename.

#include <fcntl.h>

#include <filesystem>

#include "automation/components/files/files.h"
#include "automation/components/files/interruptible_reader.h"
#include "automation/engine/contract/data_files.h"
#include "base/file.h"
#include "base/path.h"

namespace velmor::action {
namespace {

Status CheckBareName(std::string_view property, std::string_view name) {
  if (name != "." && name != "/" && BaseName(name) == name) return {};
  return Errorf("invalid {}: must be a valid filename, not a path, '.', or the path separator",
                property);
}

// Whether `path` is the data folder or holds it, under its own name or by way of a link.
bool HoldsDataFolder(const Helper& helper, const std::string& path) {
  if (path == "/" || IsWithin(path, helper.DataCanonicalPath("."))) return true;

  // A link at the very end is not followed, since only the link itself would be removed.
  const Result<std::string> parent = RealPath(FolderName(path));
  const Result<std::string> data = RealPath(helper.DataRoot());
  return parent && data && IsWithin(JoinPath(*parent, BaseName(path)), *data);
}

// Where a copy is to go.
struct CopyTarget {
  std::string Path() const { return JoinPath(folder, stem + extension); }

  // "report (1).csv", or the first such name that is free.
  std::string NumberedPath() const {
    for (int64_t number = 1;; ++number) {
      std::string path = JoinPath(folder, fmt::format("{} ({}){}", stem, number, extension));
      if (!PathExists(path)) return path;
    }
  }

  std::string folder;
  std::string stem;
  std::string extension;
};

// The path to write, or none when the copy is to be skipped.
Result<std::optional<std::string>> ApplyOverwrite(const Helper& helper, std::string_view policy,
                                                  const FileInfo& source,
                                                  const CopyTarget& target) {
  const std::string path = target.Path();
  const Result<FileInfo> existing = Stat(path);
  if (!existing) return path;

  if (policy == "Error") return Errorf("file already exists at path: {}", path);
  if (policy == "KeepBoth") return target.NumberedPath();
  if (policy == "Never") {
    helper.Log().Info("component: FileCopy: file not copied because it already exists at {}", path);
    return std::nullopt;
  }
  if (policy == "Update" && source.ModifiedTime() < existing->ModifiedTime()) {
    helper.Log().Info("component: FileCopy: no update needed for {}", path);
    return std::nullopt;
  }
  return path;
}

// Writes to a file for as long as the run lasts: a pipe whose reader has stopped reading would
// hold a plain write for good.
class RunWriter : public Writer {
 public:
  RunWriter(File& file, const Context& context) : file_(file), context_(context) {}
  Status Write(std::string_view data) override { return file_.Write(data, context_); }

 private:
  File& file_;
  const Context& context_;
};

Result<uint64_t> CopyContent(const Context& context, const File& source, const std::string& path) {
  // Opening the destination empties it.
  if (std::error_code absent; std::filesystem::equivalent(source.Path(), path, absent)) {
    return Errorf("failed to create file: {} is the source itself", path);
  }
  // The source's size is charged to the destination's disk before its old content goes, so that
  // a copy the disk cannot take leaves the destination as it was. A source that grows on the way,
  // or one that tells no size, is charged as it is written.
  // A destination made here for a copy that the disk has no room for goes again: the next run
  // would take it for a copy that exists. A named pipe that nobody reads fails at once.
  Result<File> made = File::OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, kDataFileMode);
  const bool is_new = made.has_value();
  File destination = is_new ? std::move(*made)
                            : TRY(File::OpenForWritingWithoutWaiting(path, kDataFileMode),
                                  "failed to create file");
  if (TRY(destination.Stat(), "failed to create file").IsRegular()) {
    const FileInfo source_info = TRY(source.Stat(), "failed to get source file info");
    Status charged = destination.ChargeToDisk(source_info.IsRegular() ? source_info.size : 0);
    if (!charged && is_new) Remove(path).Ignore();  // The outcome is that of the charge.
    TRY(std::move(charged), "failed to copy file");
    TRY(destination.Truncate(0), "failed to create file");
  }
  InterruptibleReader content(context, source);
  RunWriter writer(destination, context);
  const uint64_t size = TRY(Copy(writer, content), "failed to copy file");
  TRY(destination.Close(), "failed to copy file");
  return size;
}

}  // namespace

Outcome FileDelete(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string path = helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
  if (HoldsDataFolder(helper, path)) {
    return Errorf("failed to remove: the data folder would go with {}", path);
  }

  // "All" reads the wrong way round, and stored actions depend on that.
  const bool entry_only = properties.GetBoolDefault("All", false);
  TRY(entry_only ? Remove(path) : RemoveAll(path), "failed to remove");
  return NewPayload(input.GetPayload());
}

Outcome FileCopy(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string from = helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
  std::string name = properties.GetStringDefault("OutputFilename");
  if (!name.empty()) TRY(CheckBareName("OutputFilename", name));
  const std::string policy = TRY(properties.GetStringRequired(
      "Overwrite", In({"Never", "Force", "Update", "KeepBoth", "Error"})));

  const File source = TRY(OpenWithoutWaiting(from), "failed to open source file");
  const FileInfo source_info = TRY(source.Stat(), "failed to get source file info");
  // Refused here, before the destination is emptied for nothing.
  if (source_info.IsFolder()) return Errorf("failed to copy file: read {}: is a directory", from);

  if (name.empty()) name = BaseName(from);
  const CopyTarget target{.folder = helper.DataCanonicalPath(
                              CleanPath(properties.GetStringDefault("OutputFolderPath"))),
                          .stem = BaseTrimExtension(name),
                          .extension = Extension(Extension(name).empty() ? from : name)};
  TRY(MakeFolders(target.folder, kDataFolderMode), "failed to mkdir");
  const std::optional<std::string> to = TRY(ApplyOverwrite(helper, policy, source_info, target));
  if (!to) return std::nullopt;

  const uint64_t size = TRY(CopyContent(helper.GetContext(), source, *to));
  if (properties.GetBoolDefault("KeepTimestamp", false)) {
    const FileInfo copied = TRY(source.Stat(), "failed to get source file info");
    TRY(SetModified(*to, copied.ModifiedTime()), "failed to preserve file timestamp");
  }

  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("Size", static_cast<int64_t>(size));
  return output;
}

Outcome FileRename(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string from = helper.DataCanonicalPath(TRY(properties.GetStringRequired("Filename")));
  const std::string name = TRY(properties.GetStringRequired("NewFilename"));
  TRY(CheckBareName("NewFilename", name));

  const std::string to = JoinPath(FolderName(from), name);
  // The next FileWrite would start an empty data folder, with nothing to say where the old went.
  for (const std::string& path : {from, to}) {
    if (HoldsDataFolder(helper, path)) {
      return Errorf("failed to rename: the data folder would go with {}", path);
    }
  }
  TRY(Stat(from), "Filename");
  if (!properties.GetBoolDefault("AllowOverwrite", false) && PathExists(to)) {
    return Errorf("file name already exists at path: {}", to);
  }
  TRY(Rename(from, to));
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action
