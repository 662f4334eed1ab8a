// The members of a zip archive as they are stored, from its central directory: what it takes to
// copy a member into another archive as it stands, without inflating and deflating it again.
//
//   archive::ZipDirectory source = TRY(archive::ZipDirectory::Open(path));
//   for (const archive::StoredMember& member : source.Members()) {
//     std::unique_ptr<Reader> stored = TRY(source.OpenStored(member));
//     TRY(zip.AddStored({.name = member.name, .name_only = true}, member, *stored));
//   }

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive/zip_reader.h"
#include "base/file.h"
#include "base/io.h"
#include "base/result.h"

namespace velmor::archive {

struct StoredMember {
  std::string name;
  uint16_t method = 0;       // 0 stored, 8 deflated, or whatever the writer used.
  uint32_t checksum = 0;     // The CRC-32 of the content.
  uint64_t size = 0;         // Of the content.
  uint64_t stored_size = 0;  // Of the bytes in the archive.
  uint64_t header_offset = 0;
  bool is_folder = false;
};

class ZipDirectory {
 public:
  // Reads the directory, Zip64 included, in the order of its records. Fails with kErrNotZip when
  // there is none, with kErrBadEntry for a record that does not hold together or for members
  // whose bytes overlap (so that copying every member costs no more than the archive), and with
  // kErrTooLarge for more entries than `options` allow.
  static Result<ZipDirectory> Open(std::string_view path, const ZipReadOptions& options = {});

  const std::vector<StoredMember>& Members() const { return members_; }

  // The bytes that `member` has in the archive, compressed as they are. The reader must not
  // outlive this object. Fails with kErrBadEntry when the member's header is not where the
  // directory says, or its bytes run past the end of the archive.
  Result<std::unique_ptr<Reader>> OpenStored(const StoredMember& member) const;

 private:
  ZipDirectory(File file, uint64_t size) : file_(std::move(file)), size_(size) {}

  File file_;
  uint64_t size_;
  std::vector<StoredMember> members_;
};

}  // namespace velmor::archive
