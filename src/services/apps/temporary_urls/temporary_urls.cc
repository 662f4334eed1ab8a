/*
 * Keeps the published files in a map from random identifier to entry, and decides on each request
 * whether an entry still serves. ReadTemporaryUrlRequest turns JSON into an entry, Add stores it,
 * and Use spends its uses until the count or the window ends it. Each public method takes the
 * mutex for its whole run. Expired entries go when Add or Remove purges the map, or when Use meets
 * one; no timer runs here.
 */
#include "services/apps/temporary_urls/temporary_urls.h"

#include <algorithm>
#include <cmath>

#include "base/encoding.h"
#include "base/random.h"
#include "value/convert.h"

namespace velmor::apps {
namespace {

// Periods beyond this are held at it, well inside what a Duration can count.
constexpr double kLongestPeriodMilliseconds = 200.0 * 365 * 24 * 3600 * 1000;

bool HasBegun(const TemporaryUrl& entry, const Time& now) {
  return !entry.start || now >= *entry.start;
}

// An entry whose window has not begun has not expired either.
bool HasExpired(const TemporaryUrl& entry, const Time& now, Duration elapsed) {
  return HasBegun(entry, now) &&
         ((entry.end && *entry.end <= now) || (entry.lapses_at && *entry.lapses_at <= elapsed));
}

// Nothing for a value that is not text or does not parse as RFC 3339, so a malformed time reads
// like an absent one.
std::optional<Time> TimeOf(const Value& value) {
  const std::string* text = value.IfText();
  if (text == nullptr) return std::nullopt;
  return ToOptional(ParseRfc3339(*text));
}

// Drops the fraction, so 2.7 gives 2. The NaN check and the clamp come before the cast, because
// converting a double that int64_t cannot hold is undefined; `limit` must therefore fit in one.
std::optional<int64_t> WholeNumberOf(const Value& value, double limit) {
  if (!value.IsNumber()) return std::nullopt;
  const double number = std::trunc(val::Float(value));
  if (std::isnan(number)) return std::nullopt;
  return static_cast<int64_t>(std::clamp(number, -limit, limit));
}

}  // namespace

Result<TemporaryUrl> ReadTemporaryUrlRequest(const Value& request, Duration elapsed) {
  const std::string* file_name = request["filename"].IfText();
  if (file_name == nullptr) return Error("Invalid Request");

  TemporaryUrl entry{
      .file_name = *file_name, .start = TimeOf(request["start"]), .end = TimeOf(request["end"])};
  if (const auto period = WholeNumberOf(request["period"], kLongestPeriodMilliseconds)) {
    const std::chrono::milliseconds length(*period);
    // A period from now is counted on the elapsed clock, which a setting of the wall clock, as
    // when a hub's time is put right, does not move.
    if (entry.start) {
      entry.end = *entry.start + length;
    } else {
      entry.end.reset();
      entry.lapses_at = elapsed + length;
    }
  }
  entry.count = WholeNumberOf(request["count"], 1e18).value_or(0);
  return entry;
}

std::string TemporaryUrls::Add(TemporaryUrl entry, const Time& now, Duration elapsed) {
  // All 128 bits random: the identifier alone opens the file.
  std::string id = EncodeHex(RandomBytes(16));
  const std::lock_guard lock(mutex_);
  // Purging before the insertion means that an entry already expired when added stays until a
  // later call.
  RemoveExpired(now, elapsed);
  entries_.emplace(id, std::move(entry));
  return id;
}

Status TemporaryUrls::Remove(std::string_view id, const Time& now, Duration elapsed) {
  const std::lock_guard lock(mutex_);
  RemoveExpired(now, elapsed);
  const auto found = entries_.find(id);
  if (found == entries_.end())
    return Error(kErrNoTemporaryUrl, fmt::format("not found temp url id: {}", id));
  entries_.erase(found);
  return {};
}

// Does not purge or look at the window, so Use may still give nothing for an identifier found
// here.
bool TemporaryUrls::Has(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

std::optional<std::string> TemporaryUrls::Use(std::string_view id, const Time& now,
                                              Duration elapsed) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;

  // A copy, since the next line may erase the entry that `found` points to. With a count of 1 the
  // decrement gives 0 and the entry goes, yet this last use is still served from the copy.
  const TemporaryUrl entry = found->second;
  if (entry.count > 0 && --found->second.count == 0) entries_.erase(found);
  if (!HasBegun(entry, now)) return std::nullopt;
  if (HasExpired(entry, now, elapsed)) {
    // Erased by key, not through `found`, which is invalid if the last use has just removed the
    // entry; erasing a missing key does nothing.
    entries_.erase(std::string(id));
    return std::nullopt;
  }
  return entry.file_name;
}

// The caller must hold `mutex_`, which is not recursive.
void TemporaryUrls::RemoveExpired(const Time& now, Duration elapsed) {
  std::erase_if(entries_,
                [&](const auto& entry) { return HasExpired(entry.second, now, elapsed); });
}

}  // namespace velmor::apps
