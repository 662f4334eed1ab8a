// The reading store as its owner, the trigger manager, uses it. The file has a write-ahead log, so
// that no reader holds up an insert, and this store syncs it after each commit itself, so that the
// triggers of a reading can be at work while its commit is synced. Other programs go through
// platform/readings/store_reader.h.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite/database.h"
#include "platform/readings/row.h"

namespace velmor::readings {

// All methods may be called from any thread.
class Store {
 public:
  // Makes the folder, the file and the schema as far as they are missing.
  static Result<Store> Open(std::string_view path);

  // Gives the identifier of the new row, once it would survive a power cut.
  Result<int64_t> Insert(const Reading& reading) const;

  // Inserts in order with one commit, which costs far more than a row, and gives an outcome for
  // each reading once its row would survive a power cut. One that fails does not cost the others.
  // Readers see the rows before they are synced: `on_visible`, when given, is called then, whether
  // or not the inserts succeeded, and may start what reads them.
  std::vector<Result<int64_t>> InsertAll(std::span<const Reading* const> readings,
                                         const std::function<void()>& on_visible = nullptr) const;

  // The layer's most recently inserted reading, whatever its time stamp.
  Result<std::optional<Reading>> LastOfLayer(std::string_view layer_id) const;

  Result<std::optional<Reading>> Find(int64_t row_id) const;

  // The highest identifier among the rows; 0 when there is none.
  Result<int64_t> LastRowId() const;

 private:
  explicit Store(sqlite::Database database) : database_(std::move(database)) {}

  // Each reading's outcome, committed but not yet synced.
  static std::vector<Result<int64_t>> InsertUnsynced(const sqlite::Connection& connection,
                                                     std::span<const Reading* const> readings);

  Result<std::optional<Reading>> FindWhere(std::string_view condition,
                                           const sqlite::Argument& argument) const;

  sqlite::Database database_;
};

}  // namespace velmor::readings
