// The store's databases on a MySQL or MariaDB server, behind the interface of
// services/admin/store/database.h.
//
// Statements are written once for both back ends; this one runs them with names in double quotes
// and texts compared byte by byte, as SQLite does. What MySQL spells its own way stays here: the
// column types and key lengths of its tables, upserts, automatic ids, the time buckets of charts,
// and the lock that a transaction takes as it begins, so that transactions follow one another as
// they do on a SQLite file. Times are kept in DATETIME columns in the process's local time, as
// the connection text's "loc=Local" says.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "net/sql/mysql/dsn.h"
#include "net/sql/pool.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

// The server and account of a store on a database server, from the environment.
struct MysqlServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string database;         // The primary database.
  std::string sensor_database;  // The readings' database; empty when they share the primary.

  // None when MYSQL_HOST is not set, or empty. Fails with "env. var. MYSQL_USER is missing" and
  // the like when a variable that goes with it is not set.
  static Result<std::optional<MysqlServer>> FromEnvironment();

  // "user:password@tcp(host:port)/database?charset=utf8mb4&parseTime=True&loc=Local", with the
  // password left out unless `with_password`, for messages.
  std::string ConnectionText(std::string_view database, bool with_password = false) const;

  // How the driver reaches `database`. Fails when the port is no number.
  Result<mysql::Dsn> DsnOf(std::string_view database) const;
};

struct MysqlOptions {
  // Enough for the requests that a coordinator serves at once; the server's own limit is usually
  // 151 connections, which several services may share.
  sql::PoolLimits limits{.most_open = 32, .most_idle = 8};
  // A connection unused for this long is closed, so that a quiet coordinator holds none.
  Duration idle_time = 2min;
  // How long a transaction waits for another's to end, and a statement for a row's lock.
  Duration lock_timeout = 10s;
};

// Connects to the database once, to tell at once whether it can be used. The parameters of `dsn`
// are replaced by those that the store's statements rely on.
Result<Database> OpenMysqlDatabase(mysql::Dsn dsn, const MysqlOptions& options = {});

}  // namespace velmor::admin
