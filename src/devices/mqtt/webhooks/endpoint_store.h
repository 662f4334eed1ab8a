// The SQLite database of webhook endpoints.

#pragma once

#include <optional>
#include <vector>

#include "base/sqlite/database.h"
#include "devices/mqtt/webhooks/endpoint.h"

namespace velmor::mqtt_manager {

// A cheap handle that any thread may use. Its failures are those of
// devices/common/errors/domain_error.h: an unknown identifier, a custom path that another endpoint
// has, a broken rule, or else an internal error of the database.
class EndpointStore {
 public:
  // Opens or makes the file, and brings its schema up to date.
  static Result<EndpointStore> Open(std::string_view path);

  // In the order of their creation.
  Result<std::vector<Endpoint>> GetAll() const;
  Result<Endpoint> Get(std::string_view id) const;
  Result<std::optional<Endpoint>> FindByPath(std::string_view custom_path) const;

  Status Add(const Endpoint& endpoint) const;

  // Reads, changes and writes in one transaction, so that no concurrent change is undone.
  Result<Endpoint> Update(std::string_view id, const EndpointSettings& settings) const;

  Status Delete(std::string_view id) const;

 private:
  explicit EndpointStore(sqlite::Database database) : database_(std::move(database)) {}

  sqlite::Database database_;
};

}  // namespace velmor::mqtt_manager
