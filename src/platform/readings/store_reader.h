// The reading store as programs other than the trigger manager use it. They neither create the file
// nor change its schema or journal mode, and they hold no lock for long.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/sqlite/database.h"
#include "platform/readings/row.h"

namespace velmor::readings {

// What is empty or absent does not restrict.
struct Selection {
  std::string area_id;
  std::string layer_id;
  std::string physical_device_id;
  std::optional<Time> start;        // Included.
  std::optional<Time> end;          // Not included.
  std::optional<int64_t> after_id;  // Only the rows with a greater "Id".
  std::optional<int64_t> up_to_id;  // Only the rows with this "Id" or a smaller one.
  std::optional<int64_t> newest;    // Only so many of the matching rows, those inserted last.
};

// The rows that matched when the scan began, in the order of their insertion. They are fetched in
// batches, with no lock held in between, so the caller may take its time. A copy goes on from the
// same place.
class Scan {
 public:
  // The next rows; none at the end.
  Result<std::vector<Row>> NextBatch(const Context& context);

 private:
  friend class StoreReader;

  explicit Scan(sqlite::Database database) : database_(std::move(database)) {}

  sqlite::Database database_;
  std::string query_;
  sqlite::Arguments arguments_;
  int64_t next_id_ = 0;
  int64_t last_id_ = 0;
  bool ended_ = false;
};

struct ReaderOptions {
  // Then DeleteUpTo() fails.
  bool read_only = false;
  // How long a statement waits while the trigger manager writes, before it fails with kErrBusy.
  Duration busy_timeout = 5s;
};

// All methods may be called from any thread.
class StoreReader {
 public:
  // Fails when the file is missing.
  static Result<StoreReader> Open(std::string_view path, const ReaderOptions& options = {});

  Result<Scan> Select(const Context& context, const Selection& selection) const;

  // The highest "Id" that the store has ever given, whether or not the row is still there; 0 for a
  // store that has had none. Every row up to it has been committed, as there is only one writer,
  // and survives a power cut.
  Result<int64_t> LastGivenId() const;

  // Deletes the rows whose time stamp, as a text, sorts at or before `cutoff`, and counts them. It
  // works in short transactions, between which the trigger manager can insert.
  Result<int64_t> DeleteUpTo(const Context& context, std::string_view cutoff) const;

  // For other queries; see Row::kColumnNames.
  const sqlite::Database& GetDatabase() const { return database_; }

 private:
  explicit StoreReader(sqlite::Database database) : database_(std::move(database)) {}

  sqlite::Database database_;
};

}  // namespace velmor::readings
