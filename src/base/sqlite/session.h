// The inside of this module: SQLite's own connection and statement handles.

#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "base/handle.h"
#include "base/sqlite/database.h"

namespace velmor::sqlite {

using StatementHandle = Handle<sqlite3_stmt, sqlite3_finalize>;

// A prepared statement with its arguments bound. It returns to its session's cache when it ends.
class Statement {
 public:
  // An empty `cache_key` keeps it out of the cache.
  Statement(Session& session, StatementHandle handle, std::string cache_key)
      : session_(session), handle_(std::move(handle)), cache_key_(std::move(cache_key)) {}
  ~Statement();

  // Takes the named arguments that it mentions, and positional ones from `next` on.
  Status Bind(Arguments& arguments, size_t& next);

  // Whether there is another row.
  Result<bool> Step();
  Status Finish();

  sqlite3_stmt* Get() const { return handle_.get(); }

 private:
  Session& session_;
  StatementHandle handle_;
  std::string cache_key_;
  Arguments bound_;  // SQLite reads texts and blobs from here.
  bool finished_ = false;
};

class Session {
 public:
  static Result<std::unique_ptr<Session>> Open(const std::string& path, const Options& options,
                                               const Context& context);

  // Prepares the first statement of `sql` and removes it from there.
  Result<std::unique_ptr<Statement>> Prepare(std::string_view& sql);

  // Runs all statements of `sql` but the last, and gives that one ready to step.
  Result<std::unique_ptr<Statement>> Start(std::string_view sql, Arguments arguments);

  Result<Changes> Execute(std::string_view sql, Arguments arguments = {});

  // Runs a statement that undoes work, whether or not the context has ended.
  Status Undo(std::string_view sql);

  bool InTransaction() const { return sqlite3_get_autocommit(handle_.get()) == 0; }

  // Whether the file that this session opened is no longer at its path: renamed, replaced or
  // removed. A session of a database in memory never moves.
  bool HasMoved() const {
    int moved = 0;
    return sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
  }

  // See Connection::SyncLog().
  Status SyncLog();
  void SetContext(const Context& context) { context_ = context; }

 private:
  friend class Statement;

  Result<StatementHandle> Compile(std::string_view& sql);

  Error LastError() const;
  bool WaitForLock(int attempts);

  Handle<sqlite3, sqlite3_close_v2> handle_;
  std::map<std::string, StatementHandle, std::less<>> cache_;
  Context context_;
  Duration busy_timeout_{};
  Deadline busy_limit_;
};

}  // namespace velmor::sqlite
