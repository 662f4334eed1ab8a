// What stands behind a Zone. Private to base/time.cc and base/zone_database.cc.

#pragma once

#include <cctz/time_zone.h>

#include <optional>
#include <string>

#include "base/time.h"

namespace velmor {

struct Zone::Rules {
  // The process's one record of this content; it is never freed.
  static const Rules* Intern(Rules rules);

  std::string name;
  std::optional<cctz::time_zone> transitions;  // Absent from a fixed zone.
};

}  // namespace velmor
