// The disk account: what requests and jobs write (downloads, spooled uploads, scratch copies,
// packages, archives) is charged to the room of the disk that holds it, before and while it is
// written, so that no one write can fill a disk that the hub needs for its data and its logs.
//
// The room of a disk is its free space as an unprivileged writer sees it, less a twentieth of that
// for those who write without an account (databases, logs, the system), less what the writes
// under way have reserved and not yet written. The setting VELMOR_DISK_ROOM, a number of bytes,
// narrows it for everything that a process writes at once, whatever the disk holds: tests use it
// to show the bound without writing gigabytes.
//
//   DiskCharge charge = TRY(DiskCharge::Begin(file.GetDescriptor(), declared_length));
//   TRY(charge.Add(chunk.size()));  // Before the chunk is written.

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace velmor {

// What a write past the room fails with: "write PATH: insufficient storage". Services answer it
// with 507.
inline constexpr ErrorKind kErrInsufficientStorage{"insufficient storage"};

// Any thread may use the account; one charge belongs to one writer at a time.
class DiskCharge {
 public:
  // A charge for writing to the file `descriptor`, named `path` in errors, with `expected` bytes
  // reserved at once, such as a declared length. Fails with kErrInsufficientStorage when the room
  // does not hold them.
  static Result<DiskCharge> Begin(int descriptor, std::string path, uint64_t expected = 0);

  DiskCharge(DiskCharge&& other) noexcept;
  DiskCharge& operator=(DiskCharge&& other) noexcept;
  // Gives back what was reserved: written bytes that stay are counted by the free space since.
  ~DiskCharge();

  // Counts `bytes` more, to be written next. Fails with kErrInsufficientStorage, counting
  // nothing, when the room cannot take them.
  Status Add(uint64_t bytes);

  // Reserves `bytes` more ahead of their writing, such as the rest of a declared length. Fails
  // with kErrInsufficientStorage, reserving nothing, when the room does not hold them.
  Status Reserve(uint64_t bytes);

  // Makes sure that the next `bytes` to be written are reserved, reserving what is missing, so
  // that a writer can keep room for what it must write last (an index, a trailer). Fails with
  // kErrInsufficientStorage, reserving nothing, when the room does not hold them.
  Status ReserveAhead(uint64_t bytes);

  uint64_t Written() const { return written_; }

 private:
  struct Disk;

  DiskCharge(std::shared_ptr<Disk> disk, int descriptor, std::string path)
      : disk_(std::move(disk)), descriptor_(descriptor), path_(std::move(path)) {}

  // The disks by device number. An entry lives while a charge uses it.
  static std::shared_ptr<Disk> DiskOf(uint64_t device);

  void Release();

  std::shared_ptr<Disk> disk_;
  int descriptor_ = -1;
  std::string path_;
  uint64_t reserved_ = 0;
  uint64_t written_ = 0;
};

}  // namespace velmor
