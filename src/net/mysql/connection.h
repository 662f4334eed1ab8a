// A connection to a MySQL or MariaDB server, for prepared statements on texts and bytes.

#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/mysql/dsn.h"

namespace velmor::mysql {

inline constexpr ErrorKind kErrDuplicate{"duplicate entry"};

// The columns of a row; NULL reads as empty.
using Row = std::vector<std::string>;

// For one thread at a time. It connects at its first use, and again after the server has gone.
// Of the DSN's parameters it follows "charset", "tls" ("true", or "skip-verify" and "preferred",
// which check no certificate), "timeout", "readTimeout" and "writeTimeout". Errors read
// "Error 1062 (23000): Duplicate entry ...".
class Connection {
 public:
  explicit Connection(Dsn dsn);
  ~Connection();

  // Has the server check a statement, which is then kept for Run().
  Status Prepare(std::string_view sql);

  // Runs a statement with one argument for each "?", and gives its rows.
  Result<std::vector<Row>> Run(std::string_view sql, std::span<const std::string_view> arguments);

 private:
  class Session;

  Result<Session*> LiveSession();

  Dsn dsn_;
  std::unique_ptr<Session> session_;
};

}  // namespace velmor::mysql
