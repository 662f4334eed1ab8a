/*
 * Checks the members of a decoded trigger document one after another and builds an EventTrigger or
 * a TimerTrigger from them. Both parsers first run ParseBaseTrigger for the shared part, where an
 * empty optional means disabled and ends the parsing without an error, and then read their own
 * members. TRY passes the first error straight up, so the order of the reads decides which error
 * is reported for a file with several mistakes.
 */
#include "automation/triggers/trigger_file.h"

#include <algorithm>

#include "automation/triggers/comparators/members.h"
#include "base/text.h"
#include "platform/installation/apps.h"
#include "value/structure.h"

namespace velmor::triggers {
namespace {

// A count of `Unit`, held between zero and the longest Duration.
template <typename Unit>
Unit ReadPeriod(const Value& count) {
  // Rounded down, so that even the largest count still fits when it is converted to a Duration.
  constexpr int64_t kMost = std::chrono::floor<Unit>(Duration::max()).count();
  // A negative count such as -5 becomes 0, which ParseTimerTrigger takes as no interval.
  return Unit(std::clamp<int64_t>(val::Int64(count), 0, kMost));
}

Result<TimeOfDay> ReadTimeOfDay(const Value& document, std::string_view key) {
  const std::string text = TRY(RequiredText(document, key));
  return TRY(ParseActiveTime(text), "invalid {}", key);
}

Result<ActiveTime> ReadActiveTime(const Value& document, const FileScope& scope) {
  ActiveTime active_time;
  if (const std::string zone = val::String(document["ActiveTimeTimezone"]); !zone.empty()) {
    active_time.zone = TRY(Zone::Load(zone), "failed to load timezone {}", Quote(zone));
  }

  if (const std::string id = val::String(document["CalendarId"]); !id.empty()) {
    // The zone has to be read before this, because the calendar is loaded for it.
    active_time.calendar =
        TRY(scope.load_calendar(id, active_time.zone), "failed to load calendar");
  }

  // The two times are required only when this is set; the zone and the calendar are read
  // regardless.
  if (val::Bool(document["ActiveTimeEnable"])) {
    active_time.start = TRY(ReadTimeOfDay(document, "ActiveTimeStart"));
    active_time.end = TRY(ReadTimeOfDay(document, "ActiveTimeEnd"));
  }
  return active_time;
}

Result<std::optional<Trigger>> ParseBaseTrigger(const Value& document, const FileScope& scope) {
  Trigger trigger;
  trigger.name = TRY(RequiredText(document, "Name"));
  // Name is checked first, so a disabled trigger without one is still an error, while mistakes in
  // the members below go unreported. A missing Enable counts as true.
  if (!val::GetJson(document, "Enable", val::Bool).value_or(true)) return std::nullopt;

  trigger.action = TRY(RequiredText(document, "Action"));
  if (!scope.app_id.empty()) trigger.action = installation::JoinId({scope.app_id, trigger.action});

  trigger.skip_still_running = val::Bool(document["SkipStillRunning"]);
  trigger.active_time = TRY(ReadActiveTime(document, scope));
  // Anything but an object leaves the properties at their default, without an error.
  if (document["tp"].IsObject()) trigger.properties = val::NormalizeJson(document["tp"]);
  return trigger;
}

Result<ConditionSettings> ParseCondition(const Value& condition) {
  ConditionSettings settings;
  settings.layer_id = TRY(NonEmptyText(condition, "LayerId"));
  for (const Value& id : condition["DeviceIDs"].Elements()) {
    settings.device_ids.insert(val::String(id));
  }
  settings.valid_period = ReadPeriod<std::chrono::milliseconds>(condition["ValidPeriod"]);

  const std::string kind = TRY(NonEmptyText(condition, "Comparator"));
  settings.comparator = TRY(NewComparator(kind, condition));
  return settings;
}

Result<ConditionType> ReadConditionType(const Value& document) {
  // A missing type means And. Letter case counts, so "or" is an error.
  const std::string name = OptionalText(document, "ConditionType").value_or("And");
  if (name == "And") return ConditionType::kAnd;
  if (name == "Or") return ConditionType::kOr;
  return Errorf("invalid ConditionType: {}", Quote(name));
}

Result<EventRules> ParseEventRules(const Value& document) {
  EventRules rules;
  rules.condition_type = TRY(ReadConditionType(document));

  // Its valid period has no effect: a key condition is only asked about the newest reading.
  if (const Value& key = document["KeyCondition"]; key.IsObject()) {
    rules.key_condition.emplace(TRY(ParseCondition(key)));
  }
  for (const Value& condition : document["Conditions"].Elements()) {
    // Stricter than for KeyCondition, which is treated as absent when it is not an object.
    if (!condition.IsObject()) return Error("invalid Conditions");
    rules.conditions.emplace_back(TRY(ParseCondition(condition)));
  }
  if (!rules.key_condition && rules.conditions.empty()) {
    return Error("no KeyCondition and Condtions");
  }

  rules.interval = ReadPeriod<std::chrono::milliseconds>(document["Interval"]);
  rules.threshold = val::Bool(document["Threshold"]);
  return rules;
}

}  // namespace

Result<std::optional<EventTrigger>> ParseEventTrigger(const Value& document,
                                                      const FileScope& scope) {
  std::optional<Trigger> trigger = TRY(ParseBaseTrigger(document, scope));
  if (!trigger) return std::nullopt;

  EventRules rules = TRY(ParseEventRules(document));
  return EventTrigger(std::move(*trigger), std::move(rules));
}

Result<std::optional<TimerTrigger>> ParseTimerTrigger(const Value& document,
                                                      const FileScope& scope) {
  std::optional<Trigger> trigger = TRY(ParseBaseTrigger(document, scope));
  if (!trigger) return std::nullopt;

  const auto interval = ReadPeriod<std::chrono::seconds>(document["Interval"]);
  const std::optional<std::string> schedule = OptionalText(document, "Schedule");
  // Tested after clamping, so an interval of -5 without a schedule fails too. If both are given,
  // both are stored, and MakeSchedule goes by the interval.
  if (interval == 0s && !schedule) return Error("no Schedule or Interval");
  return TimerTrigger{std::move(*trigger), interval, schedule.value_or("")};
}

}  // namespace velmor::triggers
