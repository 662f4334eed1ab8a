// Writes zip archives, of any size, to a stream that need not seek.
//
//   archive::ZipWriter zip(output);
//   TRY(zip.AddText({.name = "manifest.json"}, manifest));
//   TRY(zip.AddTree(folder));
//   TRY(zip.Close());

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/archive/zip_directory.h"
#include "base/archive/zip_entry.h"
#include "base/io.h"
#include "base/result.h"

namespace velmor::archive {

// Told of each entry below a packed folder that is left out of the archive, by its path, and of
// why: "a link" or "not a regular file".
using LeftOut = std::function<void(std::string_view path, std::string_view why)>;

// Names are written as given, and may repeat. After a failure in the middle of an entry the archive
// is of no use; a file that cannot be opened leaves it as it was.
class ZipWriter {
 public:
  // `target` must outlive the writer.
  explicit ZipWriter(Writer& target) : output_(target) {}

  // Adds a file, deflated, or a folder. A folder is marked by its attributes, whether or not its
  // name ends in "/", and `content` is not read for it.
  Status Add(const ZipEntry& entry, Reader& content);
  Status AddText(const ZipEntry& entry, std::string content);

  // Adds a file whose content is already compressed as `stored` says, copying `bytes`, the member's
  // stored bytes (ZipDirectory::OpenStored()), as they are. Fails with kErrUnexpectedEnd when they
  // are fewer than `stored` states.
  Status AddStored(const ZipEntry& entry, const StoredMember& stored, Reader& bytes);

  // Adds the file at `path`, or the entry for a folder, with its time and permissions.
  Status AddFile(std::string_view name, std::string_view path);

  // Adds what lies below a folder, in the order of WalkFolder(), under relative names behind
  // `prefix`; or a single file under its own name, which fails when it is a pipe, a socket or a
  // device. Below the folder only files and folders are taken: links are left out, never followed,
  // and so are pipes, sockets and devices, each told to `left_out` when one is given.
  Status AddTree(std::string_view path, std::string_view prefix = {}, const LeftOut& left_out = {});

  // Writes the directory, without which the archive cannot be read. The target stays open.
  Status Close();

 private:
  struct CountingWriter : Writer {
    explicit CountingWriter(Writer& next) : target(next) {}
    Status Write(std::string_view data) override;

    Writer& target;
    uint64_t count = 0;
  };

  CountingWriter output_;
  std::string directory_;
  uint64_t entry_count_ = 0;
};

// Writes an archive that holds AddTree(path).
Status Compress(Writer& target, std::string_view path, const LeftOut& left_out = {});

}  // namespace velmor::archive
