#include "devices/video/app/manual_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "devices/video/entries/entry.h"
#include "devices/video/settings/errors.h"
#include "platform/log/entry_bound.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr int kDeviceIdAttempts = 10;

// One folder however it is named: links in the part that exists are followed, and "." and ".."
// are taken away.
std::string SameFolder(std::string_view path) {
  std::error_code error;
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  return CleanPath(error ? std::string(path) : resolved.string());
}

// The most of a target that an error names: a request may send megabytes of one.
constexpr size_t kShownTarget = 256;

Error InvalidTarget(std::string_view target, const Error& reason) {
  if (target.size() <= kShownTarget) {
    return Errorf(kErrEntryTargetInvalid, "invalid entry target {}: {}", target, reason.Text());
  }
  // The reason may name the target too, as a path that could not be examined.
  const std::string shown = log::BoundEntry(target, target.size(), kShownTarget);
  return Errorf(kErrEntryTargetInvalid, "invalid entry target {}: {}", shown,
                ReplaceAll(reason.Text(), target, shown));
}

}  // namespace

Result<std::string> ManualEntries::NewDeviceId(std::string_view type,
                                               std::string_view target) const {
  if (std::ranges::find(kManualEntryTypes, type) == kManualEntryTypes.end()) {
    return kErrEntryTypeNotSupported;
  }
  if (const Status valid = IsValidEntryTarget(type, target); !valid) {
    return InvalidTarget(target, valid.error());
  }
  if (Result<std::string> guessed = GuessDeviceId(type, target)) return std::move(*guessed);

  for (int attempt = 0; attempt < kDeviceIdAttempts; ++attempt) {
    Result<std::string> generated = GenerateDeviceId(type);
    if (!generated) return InvalidTarget(target, generated.error());
    if (!TRY(store_.FindByDeviceId(*generated))) return std::move(*generated);
  }
  return kErrEntryExist;
}

Result<bool> ManualEntries::HasFolder(std::string_view target) const {
  // "/in", "/in/", "/a/../in" and a link to "/in" are one folder, which two cameras would take
  // pictures from.
  const std::string folder = SameFolder(target);
  if (SameFolder(default_folder_) == folder) return true;
  for (const ManualEntry& entry : TRY(store_.GetAll())) {
    if (entry.type == kEntryFolder && SameFolder(entry.target) == folder) return true;
  }
  return false;
}

Result<ManualEntry> ManualEntries::Add(std::string_view type, std::string_view target) {
  // The store does not refuse a device id twice, so the check and the insert go together; and the
  // camera is made before a removal may look for it, or it would run on without its entry.
  const std::lock_guard lock(changes_);
  std::string device_id = TRY(NewDeviceId(type, target));
  if (TRY(store_.FindByDeviceId(device_id))) return kErrEntryExist;
  if (type == kEntryFolder && TRY(HasFolder(target))) return kErrEntryExist;
  ManualEntry entry = {.ident = Uuid::Random().ToString(),
                       .type = std::string(type),
                       .target = std::string(target),
                       .device_id = std::move(device_id)};
  TRY(store_.Create(entry));
  registrar_.OnManualEntryAdded(entry);
  return entry;
}

Result<ManualEntry> ManualEntries::Get(std::string_view ident) const {
  std::optional<ManualEntry> entry = TRY(store_.Find(ident));
  if (!entry) return kErrEntryNotFound;
  return std::move(*entry);
}

Status ManualEntries::Remove(std::string_view ident) {
  const std::lock_guard lock(changes_);
  const ManualEntry entry = TRY(Get(ident));
  TRY(store_.Delete(entry.ident));
  registrar_.OnManualEntryRemoved(entry);
  return {};
}

void ManualEntries::AddStoredCameras() {
  const Result<std::vector<ManualEntry>> entries = store_.GetAll();
  if (!entries) return;  // Logged by the store.
  for (const ManualEntry& entry : *entries) registrar_.OnManualEntryAdded(entry);
}

}  // namespace velmor::video
