// The inside of this driver: values to and from FreeTDS.

#pragma once

#include <sybdb.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::sql_server {

// An argument of the procedure sp_executesql.
struct Parameter {
  // Its entry in that procedure's list of declarations, without the name.
  std::string_view declaration;
  int type = 0;
  // The library sends anything of no length as NULL. So NULL, an empty text and empty bytes are
  // not sent at all: each is the default of its declaration.
  std::string data;
};

Result<Parameter> EncodeValue(const Value& value);

// A column of the current row, counted from 1.
Result<Value> DecodeColumn(DBPROCESS* link, int column);

}  // namespace velmor::sql_server
