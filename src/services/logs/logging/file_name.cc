#include "services/logs/logging/file_name.h"

#include "base/numbers.h"
#include "base/pattern.h"
#include "base/text.h"

namespace velmor::logs {

std::optional<FileName> FileName::Parse(std::string_view name) {
  static const Pattern kForm(R"((?s)(.*?)_(\d{8})(?:_(\d+))?(\.(?i:log|txt)))");
  const std::optional<PatternMatch> match = kForm.FindWhole(name);
  if (!match) return std::nullopt;

  const std::optional<Day> day = Day::ParseDigits((*match)[2]);
  const Result<uint32_t> rollover = ParseInt<uint32_t>(match->TookPart(3) ? (*match)[3] : "0");
  if (!day || !rollover) return std::nullopt;
  return FileName{std::string((*match)[1]), {*day, *rollover}, std::string((*match)[4])};
}

std::string FileName::ToString() const {
  const std::string number = slot.rollover == 0 ? "" : fmt::format("_{}", slot.rollover);
  return fmt::format("{}_{}{}{}", source, slot.day.ToDigits(), number, extension);
}

std::optional<FileSlot> SlotOfSource(std::string_view source, std::string_view name) {
  // The source is taken off first, since it may itself end in something like a date.
  if (!ConsumePrefix(name, source)) return std::nullopt;
  const std::optional<FileName> rest = FileName::Parse(name);
  if (!rest || !rest->source.empty() || rest->extension != kLogExtension) return std::nullopt;
  return rest->slot;
}

}  // namespace velmor::logs
