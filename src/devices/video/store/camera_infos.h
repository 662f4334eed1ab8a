// The settings stored for each camera, with the camera's properties. Passwords among them are
// sealed at rest under a key of their camera's record, so a changed model name seals them anew.

#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite/database.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

// All methods may be called from any thread. Records come with their properties in clear, in
// the order of their creation. A record and its properties are written together or not at all.
class CameraInfoStore {
 public:
  explicit CameraInfoStore(sqlite::Database database) : database_(std::move(database)) {}

  // A failure to read the whole table is logged and returned.
  Result<std::vector<CameraInfo>> GetAll() const;

  // The oldest record of the device. Fails with devices::kErrDeviceInfoNotFound.
  Result<CameraInfo> Get(std::string_view device_id) const;

  // Stores `info` as a new record, whether or not the device has one, and sets its `id`.
  Status Create(CameraInfo& info) const;

  // Writes `info` over the device's record, and makes its stored properties those of `info`.
  // Fails with devices::kErrDeviceInfoNotFound.
  Status Update(const CameraInfo& info) const;

  // Applies `change` to the device's record, or to `fresh` when the device has none, and stores
  // the outcome, which it gives. Saves run one at a time, so two saves of a device without a record
  // make one record.
  Result<CameraInfo> Save(std::string_view device_id, const CameraInfo& fresh,
                          const std::function<void(CameraInfo&)>& change) const;

  // Applies `change` to the device's record as it is stored at the time of writing, and stores the
  // outcome, which it gives, so that a change stored meanwhile by another request is what it is
  // applied to. Fails with devices::kErrDeviceInfoNotFound, storing nothing.
  Result<CameraInfo> Change(std::string_view device_id,
                            const std::function<void(CameraInfo&)>& change) const;

  // Deletes the device's records with their properties. Fails with
  // devices::kErrDeviceInfoNotFound when there are none.
  Status Delete(std::string_view device_id) const;

 private:
  const sqlite::Database database_;
};

}  // namespace velmor::video
