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
#include "net/http/client/client.h"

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

// `cause` wrapped as "<what>:  <cause>", with the two blanks that stored texts of these kinds have.
Error Wrapped(std::string_view what, const Error& cause);

// Downloaded files are made with these bits, before the process's mask.
inline constexpr mode_t kDownloadedFileMode = 0666;

// Makes or replaces the file at `path` with `content`, which takes the name only once it is whole:
// a failure leaves an existing file as it was and no part of the content. Gives the number of
// bytes. Fails with "failed to create file: ..." or "failed to copy: ...".
Result<int64_t> SaveToFile(std::string_view path, Reader& content);

// A payload of `content`'s bytes, or, when `target` is "File", of empty bytes once the content has
// gone to the data file that the property "Filename" names; "ReadLength" counts the bytes.
Outcome DownloadedPayload(const Helper& helper, std::string_view target, Reader& content);

// Where the cloud kinds that fetch several files put each.
struct DownloadTarget {
  bool to_file = false;
  bool overwrite = false;
  std::string folder;     // In the data folder; made when it is missing.
  std::string file_name;  // Empty: the file's own name.
};

// The bound of a download's reply: the HTTP client's default for one that becomes a payload, and
// none of memory for one that goes into a file as it comes.
size_t DownloadLimit(std::string_view target);
size_t DownloadLimit(const DownloadTarget& target);

// Sets the data of `payload` to `content`, or saves `content` as `name` in the target's folder,
// under "stem (n).ext" when that is taken and it may not be overwritten, and sets "Filename"; the
// file takes its name only once it is whole, as with SaveToFile();
// "ReadLength" counts the bytes either way. Fails with "failed to mkdir:  ...", "failed to create
// file:  ...", "failed to copy:  ..." or "failed to read:  ...".
Status DeliverDownload(const Helper& helper, const DownloadTarget& target, std::string_view name,
                       Reader& content, Payload& payload);

// Hands on the payload of each of `count` downloads as it arrives; a download that fails is logged
// with its error and skipped. Fails with "failed to post payload: ...".
Status PostDownloads(Helper& helper, Payload& input, size_t count,
                     const std::function<Result<Payload>(size_t index)>& download);

}  // namespace velmor::action
