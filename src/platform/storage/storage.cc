/*
 * Opens a store from its DSN: the text is cut into driver, parameters and path, and the table of
 * drivers is searched for the name. Locks on entries are also kept here, in one set that the
 * stores of this process share.
 */
#include "platform/storage/storage.h"

#include "base/text.h"
#include "platform/storage/drivers.h"

namespace velmor::storage {
namespace {

constexpr struct {
  std::string_view name;
  decltype(&OpenFolder) open;
} kDrivers[] = {
    {"file", OpenFolder},
    {"zip", OpenZip},
    {"sqlite3", OpenSqlite},
    {"mysql", OpenMysql},
};

struct Dsn {
  std::string_view driver;
  Parameters parameters;
  std::string path;
};

// Quotes the part it could not go on from. "file(.json)//var/x" gives "file", {".json"} and
// "/var/x", since one slash is consumed. The driver is a view into `text`, which must outlive the
// result.
Result<Dsn> ParseDsn(std::string_view text) {
  const auto invalid = [](std::string_view part) { return Errorf("invalid dsn: {}", Quote(part)); };
  const size_t driver_end = text.find_first_of("/(");
  if (driver_end == 0 || driver_end == std::string_view::npos) return invalid(text);

  Dsn dsn{.driver = text.substr(0, driver_end)};
  text.remove_prefix(driver_end);
  if (ConsumePrefix(text, "(")) {
    const Halves halves = Cut(text, ")");
    if (!halves.found) return invalid(text);
    if (!halves.before.empty()) dsn.parameters = Split(halves.before, ",");
    text = halves.after;
  }

  if (!ConsumePrefix(text, "/")) return invalid(text);
  dsn.path = text;
  return dsn;
}

}  // namespace

Result<KeyedLocks::Held> HoldEntry(std::string_view place, std::string_view id) {
  // Never destroyed, so a thread still running at exit can use it.
  static auto& locks = *new KeyedLocks();
  // Two entries whose keys met would only take turns.
  return locks.Acquire(Context(), fmt::format("{}{}{}", place, '\0', id));
}

Result<std::unique_ptr<Storage>> Open(std::string_view dsn) {
  const Dsn parts = TRY(ParseDsn(dsn));
  for (const auto& driver : kDrivers) {
    if (driver.name == parts.driver) return driver.open(parts.parameters, parts.path);
  }
  return Errorf("unknown storage driver: {}", Quote(parts.driver));
}

}  // namespace velmor::storage
