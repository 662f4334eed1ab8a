// The cameras that users add by hand: an ONVIF camera by its IPv4 address, or an image folder.
// Entries are stored, and become cameras through the registrar now and at every start.

#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devices/video/discovery/registrar.h"
#include "devices/video/settings/records.h"
#include "devices/video/store/manual_entries.h"

namespace velmor::video {

// The types that users may add. RTSP entries are only made by the camera layer itself.
inline constexpr std::array<std::string_view, 2> kManualEntryTypes = {kEntryOnvif, kEntryFolder};

// All methods may be called from any thread; both references must outlive this.
class ManualEntries {
 public:
  // `default_folder` is the folder of the camera that is not an entry, which no entry may take.
  ManualEntries(const ManualEntryStore& store, CameraRegistrar& registrar,
                std::string default_folder)
      : store_(store), registrar_(registrar), default_folder_(std::move(default_folder)) {}

  // Stores a new entry and adds its camera. An ONVIF camera's device id follows from its address,
  // so two entries for one address, with a port or without, cannot be stored. A folder's is new
  // and random. Fails with kErrEntryTypeNotSupported, kErrEntryTargetInvalid (with the target and
  // the reason) or kErrEntryExist. Additions and removals run one at a time.
  Result<ManualEntry> Add(std::string_view type, std::string_view target);

  Result<std::vector<ManualEntry>> GetAll() const { return store_.GetAll(); }

  // Only the canonical form of the identifier finds the entry. Fails with kErrEntryNotFound.
  Result<ManualEntry> Get(std::string_view ident) const;

  // Deletes the entry and removes its camera at once; its stored settings and bindings stay.
  // Fails with kErrEntryNotFound.
  Status Remove(std::string_view ident);

  // Adds the camera of every stored entry, in the order of their creation. An entry whose camera
  // cannot be made is logged and passed over.
  void AddStoredCameras();

 private:
  Result<std::string> NewDeviceId(std::string_view type, std::string_view target) const;
  // Whether a stored Folder entry or the default folder names the folder of `target`, in whichever
  // form: through a link too.
  Result<bool> HasFolder(std::string_view target) const;

  const ManualEntryStore& store_;
  CameraRegistrar& registrar_;
  const std::string default_folder_;
  std::mutex changes_;
};

}  // namespace velmor::video
