/*
 * Copies each table of the old database to a folder of JSON files, one record at a time, and
 * renames the database once all tables are done. The first failure ends the run and leaves the
 * database under its old name, which is what makes a later call try again.
 */
#include "automation/triggers/legacy_store.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "platform/storage/storage.h"

namespace velmor::triggers {
namespace {

// The folder of each is its name in lower case.
constexpr std::string_view kTables[] = {"Events", "Timers", "Calendars"};

// A record that an earlier attempt has copied is no failure.
Status CopyRecord(const storage::ListItem& record, storage::Storage& target) {
  Status created = target.Create(record.id, record.body);
  // The body must match too. A different record under the same id keeps the error, so nothing is
  // overwritten.
  if (created.Is(storage::kErrDuplicateId) && ToOptional(target.Read(record.id)) == record.body) {
    return {};
  }
  return created;
}

Status CopyStore(const std::string& old_dsn, const std::string& new_dsn) {
  const auto source = TRY(storage::Open(old_dsn), "open olddsn");
  const auto target = TRY(storage::Open(new_dsn), "open newdsn");
  const std::vector<storage::ListItem> records = TRY(source->List(), "list");
  for (const storage::ListItem& record : records) TRY(CopyRecord(record, *target), "create");
  return {};
}

Status Convert(const std::string& database) {
  for (const std::string_view table : kTables) {
    const std::string name = AsciiLower(table);
    const std::string folder = JoinPath(installation::TriggerSourceFolder(), name);
    // "Events", for example, is read from the table of that name and written to the folder
    // "events".
    TRY(CopyStore(fmt::format("sqlite3({})/{}", table, database), "file(.json)/" + folder),
        "failed to convert trigger {}", name);
  }
  return Rename(database, database + ".converted");
}

}  // namespace

void ConvertLegacyStore(const log::Logger& logger) {
  const std::string database = installation::DataPath("kindrel/db/triggers.db");
  if (!FileExists(database)) return;

  // A Status is true on success.
  if (const Status converted = Convert(database)) {
    logger.Info("converted old trigger db: {}", Quote(database));
  } else {
    logger.Error("{}", converted.error());
  }
}

}  // namespace velmor::triggers
