// The cameras that users added by hand, by type and target.

#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite/database.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

// All methods may be called from any thread. Entries are found by their identifier in canonical
// form only, and listed in the order of their creation.
class ManualEntryStore {
 public:
  explicit ManualEntryStore(sqlite::Database database) : database_(std::move(database)) {}

  // A failure to read the whole table is logged and returned.
  Result<std::vector<ManualEntry>> GetAll() const;

  Result<std::optional<ManualEntry>> Find(std::string_view ident) const;
  Result<std::optional<ManualEntry>> FindByDeviceId(std::string_view device_id) const;

  // Sets the entry's `id`. An identifier that is stored already fails.
  Status Create(ManualEntry& entry) const;

  // Deleting nothing is no failure.
  Status Delete(std::string_view ident) const;

 private:
  const sqlite::Database database_;
};

}  // namespace velmor::video
