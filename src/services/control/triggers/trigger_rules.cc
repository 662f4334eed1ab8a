#include "services/control/triggers/trigger_rules.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::control {
namespace {

constexpr std::string_view kComparators[] = {"int", "double", "string", "json", "IVAR", "ipro"};

bool IsFilledText(const Value& value) { return value.IsText() && !value.IfText()->empty(); }

// There is no upper bound: the trigger manager wraps hours and minutes around.
Status CheckCount(std::string_view digits) {
  if (TRY(ParseInt(digits)) < 0) return Error("must not be negative");
  return {};
}

Status CheckTimeOfDay(std::string_view text) {
  const std::vector<std::string> parts = Split(text, ":");
  if (parts.size() != 2) return Error("invalid activeTime");
  TRY(CheckCount(parts[0]), "invalid activeTime hour");
  TRY(CheckCount(parts[1]), "invalid activeTime minute");
  return {};
}

Status CheckCommonMembers(const Value& trigger) {
  if (!trigger["Name"].IsText()) return Error("no Name");
  if (!trigger["Enable"].IsBool()) return Error("no Enable");
  if (!trigger["Action"].IsText()) return Error("no Action");

  if (trigger["ActiveTimeEnable"] == true) {
    for (const std::string_view member : {"ActiveTimeStart", "ActiveTimeEnd"}) {
      const std::string* time = trigger[member].IfText();
      if (time == nullptr) return Errorf("no {}", member);
      TRY(CheckTimeOfDay(*time), "invalid {}", member);
    }
  }
  if (const std::string* zone = trigger["ActiveTimeTimezone"].IfText()) {
    TRY(Zone::Load(*zone), "error on activeTimeTimezone");
  }
  return {};
}

Status CheckCondition(const Value& condition) {
  if (!IsFilledText(condition["LayerId"])) return Error("no LayerId");
  if (!IsFilledText(condition["Comparator"])) return Error("no Comparator");

  const std::string& comparator = *condition["Comparator"].IfText();
  if (std::ranges::count(kComparators, comparator) == 0) {
    return Errorf("unknown comparator: {}", Quote(comparator));
  }
  if (!condition.Find(comparator)) return Errorf("no comparator parameter: {}", Quote(comparator));
  return {};
}

// The key condition first. A list that holds anything but objects counts as none.
List ConditionsOf(const Value& trigger) {
  List conditions = trigger["Conditions"].Elements();
  if (!std::ranges::all_of(conditions, &Value::IsObject)) conditions.clear();
  if (const Value& key = trigger["KeyCondition"]; key.IsObject()) {
    conditions.insert(conditions.begin(), key);
  }
  return conditions;
}

}  // namespace

Status ValidEventTrigger(const Value& trigger) {
  TRY(CheckCommonMembers(trigger));
  const std::string* type = trigger["ConditionType"].IfText();
  if (type != nullptr && *type != "And" && *type != "Or") {
    return Errorf("invalid ConditionType: {}", Quote(*type));
  }

  const List conditions = ConditionsOf(trigger);
  if (conditions.empty()) return Error("no KeyCondition and Condtions");  // Clients know it so.
  for (const Value& condition : conditions) TRY(CheckCondition(condition));
  return {};
}

Status ValidTimerTrigger(const Value& trigger) {
  TRY(CheckCommonMembers(trigger));
  if (!IsFilledText(trigger["Schedule"])) return Error("no schedule");
  return {};
}

}  // namespace velmor::control
