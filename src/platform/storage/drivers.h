// The drivers behind Open(), for callers that have a path and no DSN.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/keyed_locks.h"
#include "platform/storage/storage.h"

namespace velmor::storage {

using Parameters = std::vector<std::string>;

// The lock of the entry `id` of the folder or table named by `place`, one for the whole process:
// every store of one place that changes an entry holds it from its check to its write.
Result<KeyedLocks::Held> HoldEntry(std::string_view place, std::string_view id);

// Makes the folder. Other processes never see a file half written. An identifier that is no plain
// file name names no entry and cannot be stored.
Result<std::unique_ptr<Storage>> OpenFolder(const Parameters& parameters,
                                            const std::string& folder);

// The archive is opened anew for each call, and counts as empty while it is missing.
Result<std::unique_ptr<Storage>> OpenZip(const Parameters& parameters, const std::string& path);

// The names among the parameters go into the statements as they are: they must come from settings.
Result<std::unique_ptr<Storage>> OpenSqlite(const Parameters& parameters, const std::string& path);
Result<std::unique_ptr<Storage>> OpenMysql(const Parameters& parameters, const std::string& dsn);

}  // namespace velmor::storage
