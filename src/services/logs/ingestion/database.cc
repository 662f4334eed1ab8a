/*
 * Opens the SQLite file and runs the embedded schema on it; the first failure is returned.
 */
#include "services/logs/ingestion/database.h"

#include "base/embedded.h"
#include "base/file.h"
#include "base/path.h"
#include "base/sqlite/database.h"

namespace velmor {

EmbeddedFiles SyslogSchemaFiles();

Status logs::InitializeDatabase(const ServerConfigOptions& options) {
  // Only a relative path is resolved against the log folder, which must exist before the open.
  if (!IsAbsolutePath(options.logs_dsn)) TRY(MakeFolders(options.LogFolder()));
  const sqlite::Database database =
      TRY(sqlite::Database::Open(CanonicalPath(options.LogFolder(), options.logs_dsn)));
  TRY(database.Execute(SyslogSchemaFiles().front().content));
  return {};
}

}  // namespace velmor
