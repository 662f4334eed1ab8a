// The inside of this driver: prepared statements, and the values that cross them.

#pragma once

#include "base/time.h"
#include "net/sql/mysql/link.h"

namespace velmor::mysql {

// The server's dates have no zone.
struct DateRules {
  Zone zone;
  bool as_times = false;  // Otherwise they are read as texts.
};

Result<std::unique_ptr<sql::Statement>> PrepareStatement(const Context& context, Link& link,
                                                         std::string_view text,
                                                         const TextList& names, DateRules dates);

}  // namespace velmor::mysql
