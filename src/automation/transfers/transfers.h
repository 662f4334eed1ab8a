// What the cloud-storage components share: the filter times in their properties, the
// modification-time window and the name condition by which they choose files, and the way a
// download lands in a data file or in the payload.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "automation/engine/contract/component.h"
#include "base/io.h"
#include "base/time.h"

namespace velmor::action {

// Reads a filter time in the first of six layouts that takes it whole:
//
//   2024-05-01T09:30:00+09:00   2024-05-01T00:30:00.1234567Z   2024-05-01T00:30:00Z
//   2024-05-01 09:30:00.25      2024-05-01 09:30:00            2024-05-01
//
// Seconds may have a fraction after "." or ",", and hours one digit. A text that holds "Z" or an
// offset anywhere is read only in the zoned layouts; any other in `zone`, or in UTC without one.
// Fails with a message that lists the layouts.
Result<Time> ParseBoxTime(std::string_view text, std::optional<Zone> zone = std::nullopt);

// The zone that a "Timezone" property names: "Local", "UTC" or "" for UTC, or one of the
// database. Fails with "failed to load location: unknown time zone NAME".
Result<Zone> LoadFilterZone(std::string_view name);

// Modification times from `after`, included, to `before`, excluded; an absent bound is open.
struct TimeWindow {
  bool Contains(const Time& time) const {
    return (!after || time >= *after) && (!before || time < *before);
  }

  std::optional<Time> after;
  std::optional<Time> before;
};

// The window of the properties "ModifiedAfter", "ModifiedBefore" and "ModifiedToday", read in
// `zone`. Today is the calendar day of the hub's clock at `now`, from midnight in `zone`; a bound
// outside it is moved to its edge.
Result<TimeWindow> ReadTimeWindow(const Properties& properties, Zone zone, Time now);

// Whether `name` passes: every name for an empty `target`; else the name itself with "ExactMatch",
// a name that contains it with "PartialMatch", and none with another mode.
bool MatchesName(std::string_view name, std::string_view target, std::string_view mode);

// `folder` joined with `name`, or, while `exists` says that is taken, with "stem (n).ext" for
// n = 1, 2, ...; the extension runs from the last "." of the name.
std::string FreeFileName(std::string_view folder, std::string_view name,
                         const std::function<bool(const std::string& path)>& exists);

// Downloaded files are made with these bits, before the process's mask.
inline constexpr mode_t kDownloadedFileMode = 0666;

// Creates or empties the file at `path`, and copies `content` into it. Gives the number of bytes.
// Fails with "failed to create file: ..." or "failed to copy: ...".
Result<int64_t> SaveToFile(std::string_view path, Reader& content);

// A payload of `content`'s bytes, or, when `target` is "File", of empty bytes once the content has
// gone to the data file that the property "Filename" names; "ReadLength" counts the bytes.
Outcome DownloadedPayload(const Helper& helper, std::string_view target, Reader& content);

}  // namespace velmor::action
