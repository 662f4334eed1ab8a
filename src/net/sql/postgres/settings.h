// The inside of this driver: from settings to what the client library is given.

#pragma once

#include "net/sql/postgres/driver.h"

namespace velmor::postgres {

// Gives only keywords that the library knows; those of TLS name the paths of `files`.
Settings ToKeywords(Settings settings, const sql::TlsMaterial& tls, const sql::TlsFiles& files);

}  // namespace velmor::postgres
