// SQLite files behind the interface of net/sql. Every value of a row is a text, or null.

#pragma once

#include <string>
#include <string_view>

#include "net/sql/connection.h"

namespace velmor::sqlite {

// The file is made when it is missing, but not its folder.
sql::Connector NewFileConnector(std::string path);

// `dsn` is a path or a "file:" URI. Its query may set "_busy_timeout" (in milliseconds),
// "_foreign_keys", "_journal_mode" and "_synchronous".
Result<sql::Connector> NewDsnConnector(std::string_view dsn);

}  // namespace velmor::sqlite
