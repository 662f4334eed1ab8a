// Temporary URLs: a local file published on the user-service server under an unguessable
// identifier, for a window of time and a number of uses. They live in memory only.

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "value/value.h"

namespace velmor::apps {

inline constexpr ErrorKind kErrNoTemporaryUrl{"not found temp url id"};

struct TemporaryUrl {
  std::string file_name;  // Relative to the working directory unless absolute.
  // Absent when not given, so that a start or end of any time, 0001-01-01T00:00:00Z included,
  // counts.
  std::optional<Time> start;  // Absent: no lower bound.
  std::optional<Time> end;    // Expired from here on; absent: never.
  // A period from when the entry was made, with no start: expired once the process's elapsed
  // clock (Clock::Elapsed()) shows this, whatever the wall clock is set to meanwhile.
  std::optional<Duration> lapses_at;
  int64_t count = 0;  // Uses left; 0 or less: any number.
};

// From the admin API's request {"filename", "start", "end", "period", "count"}: times in RFC 3339
// with a zone, "period" in milliseconds from the start (or from now, `elapsed` on the elapsed
// clock), which wins over "end". Values of other kinds count as absent. Fails with "Invalid
// Request" without a text "filename".
Result<TemporaryUrl> ReadTemporaryUrlRequest(const Value& request,
                                             Duration elapsed = Clock::System().Elapsed());

// All methods may be called from any thread.
class TemporaryUrls {
 public:
  // Stores the entry under a new identifier, which it gives, after removing the expired ones.
  // `now` is the wall clock's time and `elapsed` the elapsed clock's, of the same moment.
  std::string Add(TemporaryUrl entry, const Time& now,
                  Duration elapsed = Clock::System().Elapsed());

  // Removes the expired entries, then this one. Fails with kErrNoTemporaryUrl.
  Status Remove(std::string_view id, const Time& now, Duration elapsed = Clock::System().Elapsed());

  // Takes one use, whether or not the window has begun, and gives the file when it may be served.
  // An entry whose last use this was, or which has expired, is removed.
  std::optional<std::string> Use(std::string_view id, const Time& now,
                                 Duration elapsed = Clock::System().Elapsed());
  // Whether an entry of `id` is held, whether or not it serves now.
  bool Has(std::string_view id) const;

 private:
  void RemoveExpired(const Time& now, Duration elapsed);

  mutable std::mutex mutex_;
  std::map<std::string, TemporaryUrl, std::less<>> entries_;
};

}  // namespace velmor::apps
