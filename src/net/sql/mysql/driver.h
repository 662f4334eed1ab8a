// MySQL and MariaDB servers behind the interface of net/sql.
//
// Integers and floats come as such, DECIMAL and TIME as texts, and BLOB, BIT and GEOMETRY as bytes.
// A named argument may also be written ":name". Errors read "Error 1062 (23000): Duplicate ...".

#pragma once

#include "net/sql/connection.h"
#include "net/sql/mysql/dsn.h"
#include "net/sql/tls_files.h"

namespace velmor::mysql {

inline constexpr ErrorKind kErrDuplicate{"duplicate entry"};
// A lock that was waited for in vain, or a deadlock that the server broke by undoing the
// transaction.
inline constexpr ErrorKind kErrLockWait{"lock wait"};

// The parameters of `dsn` that it follows:
//
//   tls                "true" verifies the server, "skip-verify" does not, and "preferred" also
//                      goes on in the clear with a server that has no TLS
//   parseTime, loc     whether dates come as times and not as texts, and the zone that they are in
//   timeout, readTimeout, writeTimeout
//   charset, collation, maxAllowedPacket, multiStatements, clientFoundRows
//
// Any other is a system variable to set: "time_zone='+09:00'".
Result<sql::Connector> NewConnector(Dsn dsn, const sql::TlsMaterial& tls = {});

}  // namespace velmor::mysql
