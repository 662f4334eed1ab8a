// The store: the primary database "coordinator.sqlite3", the sensor database
// "coordinatorSensorDB.sqlite3" beside it, the settings record and the file folders. Opening it
// brings every table up to date; a hub backup closes it while it archives the files, and reopens
// it, which opens, migrates and checks everything again.

#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/task.h"
#include "services/admin/store/database.h"
#include "services/admin/store/folders.h"
#include "services/admin/store/gate.h"
#include "services/admin/store/mysql_database.h"
#include "services/admin/store/sensor_data.h"
#include "services/admin/store/settings_record.h"

namespace velmor::admin {

class Store;

// What the features of the service add to the store: their tables of the primary database, made
// before the store's own, and work that follows every opening, such as making the built-in
// administrator. A failure of either is logged, and the service runs with what there is.
struct StoreExtension {
  std::string name;
  std::vector<TableDefinition> tables;
  std::function<Status(Store& store)> after_open;
};

struct StoreOptions {
  std::string database_folder;  // Where both files lie.
  FileFolders folders;
  std::vector<StoreExtension> extensions;
};

// All methods may be called from any thread.
class Store {
 public:
  // Loads the settings record and opens everything. Every failure here stops the start-up.
  static Result<std::unique_ptr<Store>> Open(SettingsRecord& settings, StoreOptions options);
  ~Store();

  // Whether the databases are open; with `wait` it first waits while they are closed.
  bool Ready(bool wait) { return gate_.Ready(wait); }

  // Keeps the databases open while it lives; waits while they are closed.
  Result<StoreGate::Lease> Lease(const Context& context) { return gate_.Enter(context); }

  // For a request or a job on this thread: its first use of a handle takes a lease, held until the
  // scope ends, so that the store is not closed under its work. `stop`, when given, ends the work
  // early when it keeps a closing waiting past its grace.
  StoreGate::Scope Hold(const Context& context, std::function<void()> stop = nullptr) {
    return StoreGate::Scope(gate_, context, std::move(stop));
  }
  // See StoreGate::LeaveScope().
  void LeaveScope() { gate_.LeaveScope(); }

  // Waits for the leases, closes both databases and leaves them closed until Reopen(). Fails with
  // kErrStoreInUse, leaving them open, when a lease is held too long.
  Status Close();
  // Opens, migrates and checks everything again; a failure leaves the store closed.
  Status Reopen();

  // Handles that fail with kErrClosed once the store has been closed. Within a scope of Hold(),
  // each of these takes the scope's lease first, waiting while the store is closed.
  Database Primary() const;
  Database Sensor() const;
  SensorDataModel SensorData() const;

  // Whether a user with the role "admin" existed at the last opening.
  bool HasAdmin() const;

  // Where a database server keeps the store, as "user:@tcp(host:port)/database?..." without the
  // password; empty when the store is in its files.
  const std::string& ServerStore() const { return server_store_; }

  SettingsRecord& Settings() { return settings_; }
  const FileFolders& Folders() const { return options_.folders; }

 private:
  struct Handles {
    std::optional<Database> primary;
    std::optional<Database> sensor;
    std::optional<SensorDataModel> sensor_data;
    bool has_admin = false;
    std::string where;  // The primary file, or the server's connection text, for messages.
  };

  Store(SettingsRecord& settings, StoreOptions options)
      : settings_(settings), options_(std::move(options)) {}

  Status Initialize();
  Status OpenFiles(Handles& handles);
  Status OpenServer(const MysqlServer& server, Handles& handles);

  SettingsRecord& settings_;
  StoreOptions options_;
  mutable StoreGate gate_;  // Its leases are taken by reads as well.
  mutable std::shared_mutex mutex_;
  Handles handles_;
  std::string server_store_;
  TaskGroup upgrades_;
};

inline constexpr std::string_view kPrimaryFile = "coordinator.sqlite3";
inline constexpr std::string_view kSensorFile = "coordinatorSensorDB.sqlite3";

// Moves the readings out of a primary file made before the two were split, once.
Status CreateSensorDbIf(const std::string& primary_path, const std::string& sensor_path);

}  // namespace velmor::admin
