// The range of modification times that FileList keeps.

#pragma once

#include <optional>
#include <string>

#include "automation/engine/contract/properties.h"
#include "base/time.h"

namespace velmor::action {

struct TimeRange {
  bool IsOpen() const { return !start && !end; }
  bool Contains(const Time& time) const;

  // "from ... to ...", "after ..." or "before ...".
  std::string Describe() const;

  std::optional<Time> start;
  std::optional<Time> end;
  bool includes_end = false;
};

// The range that "filterModTime" chooses, with "N" or with "StartTime" and "EndTime". Days and
// hours are those of the zone of `now`.
Result<TimeRange> GetFilterTimeRange(const Properties& properties, const Time& now);

}  // namespace velmor::action
