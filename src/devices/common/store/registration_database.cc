#include "devices/common/store/registration_database.h"

namespace velmor::devices {

Result<sqlite::Database> OpenRegistrationFile(std::string_view path) {
  if (path.empty()) return Error("DatabaseURI must be set");
  const sqlite::Options options{
      .setup = fmt::format("{}; PRAGMA foreign_keys=ON", sqlite::kDurableWriteAheadLog)};
  return TRY(sqlite::Database::Open(path, options), "unable to connect to database");
}

}  // namespace velmor::devices
