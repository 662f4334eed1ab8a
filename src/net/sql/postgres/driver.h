// PostgreSQL servers behind the interface of net/sql.
//
// Truth values, integers, floats, BYTEA, dates and time stamps come as such, and all else as text.
// A named argument may also be written ":name", and a list may be given for an array. Errors read
// "ERROR: division by zero (SQLSTATE 22012)".

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "net/sql/connection.h"
#include "net/sql/tls_files.h"

namespace velmor::postgres {

// The connection keywords of PostgreSQL's manual, such as "host" and "sslmode". Any other key is a
// setting of the session, such as "search_path".
using Settings = std::map<std::string, std::string, std::less<>>;

// Reads "postgresql://user:password@host:port/database?key=value" or "host=a user='b c'". No error
// repeats the text, which holds a password.
Result<Settings> ParseDsn(std::string_view text);

// With roots in `tls`, the mode "require" verifies the server as "verify-full" does.
Result<sql::Connector> NewConnector(Settings settings, const sql::TlsMaterial& tls = {});

}  // namespace velmor::postgres
