/*
 * Turns instants into calendar readings and back, and does arithmetic on both. Sums and
 * differences go through a 128-bit count of nanoseconds and are held at the limits when brought
 * back to 64 bits. A zone's offset comes either from a table of transitions or from a constant in
 * the Zone; Transitions() tells which, null meaning the constant. Rules are interned and live
 * until the process ends, so a Zone can be a bare pointer and a number, copied freely between
 * threads. The local zone is one atomic pointer to such rules.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>

#include "base/zone_rules.h"

namespace velmor {
namespace {

// Any int64_t of seconds times a billion stays below 10^28, far inside 128 bits. The keyword stops
// pedantic warnings about a type outside the standard.
__extension__ using Wide = __int128;

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr cctz::civil_second kEpoch(1970, 1, 1, 0, 0, 0);

// Some 300 million years either way. Calendar arithmetic is held within it so that none overflows.
constexpr int64_t kCalendarReach = 10'000'000'000'000'000;
// 300 million years are about 9.5e15 seconds, just within kCalendarReach.
constexpr int64_t kYearReach = 300'000'000;

using Instant = cctz::time_point<cctz::seconds>;

// A time beyond the reach is looked up as if it lay at the limit, which affects its offset and
// reading but not the stored seconds.
Instant ToInstant(int64_t unix_seconds) {
  return Instant(cctz::seconds(std::clamp(unix_seconds, -kCalendarReach, kCalendarReach)));
}

int64_t Saturate(Wide value) {
  using Limits = std::numeric_limits<int64_t>;
  return static_cast<int64_t>(std::clamp<Wide>(value, Limits::min(), Limits::max()));
}

// The remainder that is never negative.
int64_t Modulo(Wide value, int64_t divisor) {
  // The divisor must be positive. For -1 and 7 the first remainder is -1, which becomes 6; a
  // remainder that was not negative loses the added 7 again.
  return static_cast<int64_t>((value % divisor + divisor) % divisor);
}

Wide TotalNanoseconds(const Time& time) {
  return Wide{time.Unix()} * kNanosecondsPerSecond + time.Nanosecond();
}

Time FromTotalNanoseconds(Wide total) {
  // Taking the remainder off first makes the division exact, so it rounds down before 1970 too: a
  // total of -1 gives second -1 and nanosecond 999,999,999.
  const int64_t nanosecond = Modulo(total, kNanosecondsPerSecond);
  return Time::FromUnix(Saturate((total - nanosecond) / kNanosecondsPerSecond), nanosecond);
}

cctz::civil_day DayOf(const Time& time) {
  const CivilTime civil = time.Civil();
  return cctz::civil_day(civil.year, civil.month, civil.day);
}

// Atomic because OverrideLocal() may replace the pointer while other threads read it. A Zone
// already handed out keeps the rules it was made with.
std::atomic<const Zone::Rules*>& LocalRules() {
  static std::atomic<const Zone::Rules*> rules =
      Zone::Rules::Intern({"Local", cctz::local_time_zone()});
  return rules;
}

const cctz::time_zone* Transitions(const Zone::Rules* rules) {
  return rules != nullptr && rules->transitions ? &*rules->transitions : nullptr;
}

}  // namespace

const Zone::Rules* Zone::Rules::Intern(Rules rules) {
  struct Table {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Rules> rules;
  };
  // Never destroyed: threads may still read the time while the process exits.
  static Table& table = *std::make_unique<Table>().release();

  // The name alone would not do: after OverrideLocal() there may be several rules called "Local",
  // told apart by the name of their transitions. Fixed zones with the same abbreviation share an
  // entry, as the offset is kept in the Zone.
  std::pair key(rules.name, rules.transitions ? rules.transitions->name() : "");
  const std::lock_guard lock(table.mutex);
  // The nodes of a map stay where they are when others are added, so the address remains good
  // after the lock is released.
  return &table.rules.try_emplace(std::move(key), std::move(rules)).first->second;
}

Zone Zone::Local() { return {LocalRules(), 0}; }

Zone Zone::Fixed(int offset, std::string_view abbreviation) {
  // Most fixed zones are those of numeric offsets, as each time stamp with one makes: they need not
  // take the table's lock, where the threads of a flood of readings queued.
  static const Rules* const kUnnamed = Rules::Intern({"", std::nullopt});
  if (abbreviation.empty()) return {kUnnamed, offset};
  return {Rules::Intern({std::string(abbreviation), std::nullopt}), offset};
}

void Zone::OverrideLocal(Zone zone) {
  const cctz::time_zone* transitions = Transitions(zone.rules_);
  // Local() passes on no offset of its own, so a constant one has to be wrapped as transitions, or
  // it would be lost.
  const cctz::time_zone fixed = cctz::fixed_time_zone(cctz::seconds(zone.offset_));
  LocalRules() = Rules::Intern({"Local", transitions != nullptr ? *transitions : fixed});
}

std::string_view Zone::Name() const {
  return rules_ != nullptr ? std::string_view(rules_->name) : "UTC";
}

namespace {

// The Gregorian calendar repeats itself every 400 years, and so do a zone's rules.
constexpr int64_t kCalendarCycle = 146'097LL * 86'400;

// The next instant after `after` at which the clock of `zone` changes its offset. The library lists
// a zone's changes only some 400 years past its last written rule, and looks times beyond up one
// cycle back, so a change past the list is the one a whole number of cycles before it.
std::optional<Instant> NextOffsetChange(const cctz::time_zone& zone, Instant after) {
  cctz::time_zone::civil_transition transition;
  while (zone.next_transition(after, &transition)) {
    // A transition is given as two clock readings; looking up the later side yields the instant
    // itself, whether the clock was put forward or back.
    const Instant at = zone.lookup(transition.to).trans;
    // Without progress the loop would not end.
    if (at <= after) return std::nullopt;
    // A change of the abbreviation alone leaves the clock's reading as it was.
    if (transition.from != transition.to) return at;
    after = at;
  }
  if (!zone.prev_transition(after, &transition)) return std::nullopt;
  const Instant last_listed = zone.lookup(transition.to).trans;
  // The smallest number of cycles that puts the start before the last listed change. If that
  // change lies 500 years back, 500 / 400 + 1 = 2 cycles lead to 300 years before it.
  const int64_t cycles = (after - last_listed).count() / kCalendarCycle + 1;
  const cctz::seconds shift(cycles * kCalendarCycle);
  Instant shifted = after - shift;
  while (zone.next_transition(shifted, &transition)) {
    const Instant at = zone.lookup(transition.to).trans + shift;
    if (at <= after) return std::nullopt;
    // A zone whose rules have ended keeps the offset of its last change from then on.
    if (zone.lookup(at - cctz::seconds(1)).offset != zone.lookup(at).offset) return at;
    // The clock changed a cycle earlier but does not at this instant, so the rules have ended. If
    // just the abbreviation changed there, the search goes on.
    if (transition.from != transition.to) return std::nullopt;
    shifted = at - shift;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Time> Zone::OffsetChanges(const Time& from, const Time& to) const {
  std::vector<Time> changes;
  const cctz::time_zone* transitions = Transitions(rules_);
  if (transitions == nullptr) return changes;
  const Instant last = ToInstant(to.Unix());
  // Each search starts strictly after the last change found, so none is listed twice.
  for (std::optional<Instant> at = NextOffsetChange(*transitions, ToInstant(from.Unix()));
       at && *at <= last; at = NextOffsetChange(*transitions, *at)) {
    changes.push_back(Time::FromUnix(at->time_since_epoch().count()).In(*this));
  }
  return changes;
}

// Day 0 of the next month rolls back to the last day of this one: March 0 of 2024 is February 29.
// Month 13 rolls over to January.
int DaysInMonth(int64_t year, int month) { return cctz::civil_day(year, month + 1, 0).day(); }

Time Time::Now() {
  const Duration since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return FromUnix(0, since_epoch.count()).Local();
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds) {
  // The remainder has the sign of the input, so a negative one borrows a second: -1 becomes second
  // -1 and nanosecond 999,999,999. This keeps the nanosecond from 0 to 999,999,999, on which the
  // comparison of times relies.
  const int64_t rest = nanoseconds % kNanosecondsPerSecond;
  const int borrowed = rest < 0 ? 1 : 0;
  Time time;
  time.seconds_ = Saturate(Wide{seconds} + nanoseconds / kNanosecondsPerSecond - borrowed);
  time.nanosecond_ = static_cast<int>(rest + borrowed * kNanosecondsPerSecond);
  return time;
}

Time Time::FromUnixMilli(int64_t milliseconds) {
  return FromUnix(milliseconds / 1'000, milliseconds % 1'000 * 1'000'000);
}

Time Time::FromCivil(const CivilTime& civil, Zone zone) {
  const cctz::civil_second reading(std::clamp(civil.year, -kYearReach, kYearReach), civil.month,
                                   civil.day, civil.hour, civil.minute, civil.second);
  const cctz::time_zone* transitions = Transitions(zone.rules_);
  // `pre` applies the offset from before a change. If the clock jumps from 02:00 to 03:00, a
  // reading of 02:30 becomes the instant shown as 03:30; of a repeated reading it gives the
  // earlier instant.
  const int64_t seconds = transitions != nullptr
                              ? transitions->lookup(reading).pre.time_since_epoch().count()
                              : reading - kEpoch - zone.offset_;
  return FromUnix(seconds, civil.nanosecond).In(zone);
}

int64_t Time::UnixMilli() const {
  // The nanosecond is not negative, so this rounds down: one nanosecond before 1970 is -1'000 +
  // 999 = -1.
  return static_cast<int64_t>(Wide{seconds_} * 1'000 + nanosecond_ / 1'000'000);
}

int64_t Time::UnixMicro() const {
  return static_cast<int64_t>(Wide{seconds_} * 1'000'000 + nanosecond_ / 1'000);
}

int64_t Time::UnixNano() const { return static_cast<int64_t>(TotalNanoseconds(*this)); }

Time Time::In(Zone zone) const {
  Time time = *this;
  time.zone_ = zone;
  return time;
}

int Time::Offset() const {
  const cctz::time_zone* transitions = Transitions(zone_.rules_);
  return transitions != nullptr ? transitions->lookup(ToInstant(seconds_)).offset : zone_.offset_;
}

std::string Time::Abbreviation() const {
  const cctz::time_zone* transitions = Transitions(zone_.rules_);
  if (transitions == nullptr) return std::string(zone_.Name());
  return transitions->lookup(ToInstant(seconds_)).abbr;
}

CivilTime Time::Civil() const {
  const cctz::civil_second reading =
      kEpoch + (ToInstant(seconds_).time_since_epoch().count() + Offset());
  return {reading.year(),   reading.month(),  reading.day(), reading.hour(),
          reading.minute(), reading.second(), nanosecond_};
}

int Time::Weekday() const {
  constexpr cctz::civil_day kSomeSunday(1970, 1, 4);
  // Days before the chosen Sunday count backwards, which Modulo() evens out: January 1, 1970 is
  // -3, hence 4, a Thursday.
  return static_cast<int>(Modulo(DayOf(*this) - kSomeSunday, 7));
}

int Time::YearDay() const { return cctz::get_yearday(DayOf(*this)); }

Time Time::AddDate(int64_t years, int64_t months, int64_t days) const {
  const auto within_reach = [](int64_t count) {
    return std::clamp(count, -kCalendarReach, kCalendarReach);
  };
  CivilTime civil = Civil();
  // The clamps keep the sums from overflowing. An excess day rolls over after the months are
  // added: January 31, 2024 plus one month is February 31, thus March 2.
  const cctz::civil_day day(civil.year + within_reach(years), civil.month + within_reach(months),
                            civil.day + within_reach(days));
  civil.year = day.year();
  civil.month = day.month();
  civil.day = day.day();
  return FromCivil(civil, zone_);
}

Time Time::StartOfDay() const {
  const CivilTime civil = Civil();
  // Where the zone skips midnight, the result is the moment of the change, shown as 01:00 if an
  // hour was skipped.
  return FromCivil({civil.year, civil.month, civil.day}, zone_);
}

Time Time::Truncate(Duration unit) const {
  // A unit of zero would divide by zero below, so such units leave the time as it is.
  if (unit <= Duration::zero()) return *this;
  return *this - Duration(Modulo(TotalNanoseconds(*this) - TotalNanoseconds(Time()), unit.count()));
}

Time Time::operator+(Duration duration) const {
  return FromTotalNanoseconds(TotalNanoseconds(*this) + duration.count()).In(zone_);
}

Time Time::operator-(Duration duration) const {
  return FromTotalNanoseconds(TotalNanoseconds(*this) - duration.count()).In(zone_);
}

Duration Time::operator-(const Time& other) const {
  return Duration(Saturate(TotalNanoseconds(*this) - TotalNanoseconds(other)));
}

std::ostream& operator<<(std::ostream& out, const Time& time) {
  return out << FormatRfc3339Nano(time);
}

}  // namespace velmor

fmt::format_context::iterator fmt::formatter<velmor::Time>::format(const velmor::Time& time,
                                                                   format_context& context) const {
  return formatter<string_view>::format(velmor::FormatRfc3339Nano(time), context);
}
