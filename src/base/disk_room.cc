#include "base/disk_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/environment.h"
#include "base/numbers.h"

namespace velmor {
namespace {

// Writes reserve this much at a time, so that the free space is asked once a mebibyte.
constexpr uint64_t kReservationStep = uint64_t{1} << 20;
// The share of the free space that stays for writers without an account: one in twenty.
constexpr uint64_t kKeptShare = 20;
constexpr char kRoomSetting[] = "VELMOR_DISK_ROOM";

std::optional<uint64_t> RoomSetting() {
  const std::optional<std::string> text = FindEnvironment(kRoomSetting);
  if (!text) return std::nullopt;
  const Result<uint64_t> room = ParseUnsigned(*text, std::numeric_limits<uint64_t>::max());
  return room ? std::optional<uint64_t>(*room) : std::nullopt;
}

Error Insufficient(const std::string& path) {
  return Errorf(kErrInsufficientStorage, "write {}: insufficient storage", path);
}

}  // namespace

struct DiskCharge::Disk {
  std::mutex mutex;
  uint64_t reserved = 0;   // By all the charges that live, written or not.
  uint64_t unwritten = 0;  // Of that, what is not written yet, and so not in the free space.
};

Result<DiskCharge> DiskCharge::Begin(int descriptor, std::string path, uint64_t expected) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return Errorf("stat {}: {}", path, std::strerror(errno));
  DiskCharge charge(DiskOf(status.st_dev), descriptor, std::move(path));
  if (expected > 0) TRY(charge.Reserve(expected));
  return charge;
}

DiskCharge::DiskCharge(DiskCharge&& other) noexcept
    : disk_(std::move(other.disk_)),
      descriptor_(other.descriptor_),
      path_(std::move(other.path_)),
      reserved_(std::exchange(other.reserved_, 0)),
      written_(std::exchange(other.written_, 0)) {}

DiskCharge& DiskCharge::operator=(DiskCharge&& other) noexcept {
  if (this != &other) {
    Release();
    disk_ = std::move(other.disk_);
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    reserved_ = std::exchange(other.reserved_, 0);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

DiskCharge::~DiskCharge() { Release(); }

void DiskCharge::Release() {
  if (!disk_) return;
  const std::lock_guard lock(disk_->mutex);
  disk_->reserved -= reserved_;
  disk_->unwritten -= reserved_ - written_;
  reserved_ = written_ = 0;
}

Status DiskCharge::Add(uint64_t bytes) {
  if (bytes > reserved_ - written_) {
    const uint64_t missing = bytes - (reserved_ - written_);
    // A step at a time when the room allows it, else just what this write needs.
    if (!Reserve(std::max(missing, kReservationStep))) TRY(Reserve(missing));
  }
  written_ += bytes;
  const std::lock_guard lock(disk_->mutex);
  disk_->unwritten -= bytes;
  return {};
}

Status DiskCharge::Reserve(uint64_t bytes) {
  struct statvfs space {};
  if (::fstatvfs(descriptor_, &space) != 0) {
    return Errorf("statfs {}: {}", path_, std::strerror(errno));
  }
  const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  const uint64_t room = free - free / kKeptShare;
  const std::optional<uint64_t> setting = RoomSetting();

  const std::lock_guard lock(disk_->mutex);
  if (disk_->unwritten + bytes > room) return Insufficient(path_);
  if (setting && disk_->reserved + bytes > *setting) return Insufficient(path_);
  disk_->reserved += bytes;
  disk_->unwritten += bytes;
  reserved_ += bytes;
  return {};
}

Status DiskCharge::ReserveAhead(uint64_t bytes) {
  const uint64_t held = reserved_ - written_;
  if (bytes <= held) return {};
  return Reserve(bytes - held);
}

std::shared_ptr<DiskCharge::Disk> DiskCharge::DiskOf(uint64_t device) {
  static std::mutex mutex;
  static std::map<uint64_t, std::weak_ptr<DiskCharge::Disk>> disks;
  const std::lock_guard lock(mutex);
  std::weak_ptr<DiskCharge::Disk>& entry = disks[device];
  std::shared_ptr<DiskCharge::Disk> disk = entry.lock();
  if (!disk) {
    disk = std::make_shared<DiskCharge::Disk>();
    entry = disk;
  }
  return disk;
}

}  // namespace velmor
