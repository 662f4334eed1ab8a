// Microsoft SQL Server, through FreeTDS, behind the interface of net/sql.
//
// Arguments are marked "@p1", "@p2" and so on, or "@name". BIT, integers, floats, binaries and
// times come as such, and all else as text, DECIMAL and MONEY included. Errors read "mssql: ...".

#pragma once

#include "net/sql/connection.h"
#include "net/sql/sql_server/settings.h"
#include "net/sql/tls_files.h"

namespace velmor::sql_server {

// Fails when `tls` has a client certificate, which FreeTDS cannot present.
Result<sql::Connector> NewConnector(Settings settings, const sql::TlsMaterial& tls = {});

}  // namespace velmor::sql_server
