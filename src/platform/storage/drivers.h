// The drivers behind Open(), for callers that have a path and no DSN.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/storage.h"

namespace velmor::storage {

using Parameters = std::vector<std::string>;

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
