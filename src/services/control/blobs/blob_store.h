// Blobs in the assets database.

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "services/control/blobs/layout_blob.h"

namespace velmor::control {

// All methods may be called from any thread. An unknown blob fails with kErrResourceNotFound, bad
// content with kErrParameter, and the database as DatabaseError() tells.
class BlobStore {
 public:
  explicit BlobStore(sqlite::Database database) : database_(std::move(database)) {}

  Result<LayoutBlob> Create(BlobContent content, Object metadata);
  // Oldest first, for a listing that reads the blobs one at a time.
  Result<std::vector<std::string>> Ids() const;
  Result<LayoutBlob> Get(std::string_view id) const;
  Result<LayoutBlob> Modify(std::string_view id, const BlobChange& change);

  // Deleting a blob that is not there is no error.
  Status Delete(std::string_view id);

 private:
  const sqlite::Database database_;
  std::mutex modify_mutex_;  // Keeps two changes of a blob from undoing each other.
};

}  // namespace velmor::control
