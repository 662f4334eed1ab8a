#include "devices/common/store/registration_database.h"

#include <fcntl.h>

#include "base/file.h"

namespace velmor::devices {
namespace {

// The file holds the devices' sealed passwords beside the model names and identities that make
// their keys, so only the manager may read it. The log and index files that the library makes take
// the mode of the file itself; those that an earlier version left readable are made private too.
Status KeepPrivate(std::string_view path) {
  if (!PathExists(path)) {
    const Result<File> made = File::OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
    if (!made && !made.Is(kErrExists)) return made.error();
  }
  for (const std::string_view suffix : {"", "-wal", "-shm"}) {
    const std::string file = fmt::format("{}{}", path, suffix);
    if (PathExists(file)) TRY(SetMode(file, kPrivateFileMode));
  }
  return {};
}

}  // namespace

Result<sqlite::Database> OpenRegistrationFile(std::string_view path) {
  if (path.empty()) return Error("DatabaseURI must be set");
  TRY(KeepPrivate(path), "unable to connect to database");
  const sqlite::Options options{
      .setup = fmt::format("{}; PRAGMA foreign_keys=ON", sqlite::kDurableWriteAheadLog)};
  return TRY(sqlite::Database::Open(path, options), "unable to connect to database");
}

}  // namespace velmor::devices
