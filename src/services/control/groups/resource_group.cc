#include "services/control/groups/resource_group.h"

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "services/control/replies/errors.h"

namespace velmor::control {
namespace {

// All in bytes.
constexpr size_t kMaxTextSize = 1000;
constexpr size_t kMinIconNameSize = 5;
constexpr size_t kMinIconExtensionSize = 3;
constexpr size_t kColorSize = 8;

Status CheckSize(std::string_view parameter, std::string_view text, size_t minimum) {
  if (text.size() < minimum) return RequireParameterCharMin(parameter, minimum);
  if (text.size() > kMaxTextSize) return RequireParameterCharMax(parameter, kMaxTextSize);
  return {};
}

Status CheckIconName(std::string_view name) {
  TRY(CheckSize("icon filename", name, kMinIconNameSize));
  return CheckSize("icon extension", TrimPrefix(Extension(name), "."), kMinIconExtensionSize);
}

Status CheckColor(std::string_view color) {
  if (color.empty()) return ParameterError("color", "is required");
  if (color.size() != kColorSize || !std::ranges::all_of(color, IsHexDigit)) {
    return ParameterError("color", "must be a hexadecimal ARGB string");
  }
  return {};
}

}  // namespace

Result<ResourceGroup> ResourceGroup::Make(GroupChange attributes) {
  attributes.name = attributes.name.value_or("");
  attributes.icon_name = attributes.icon_name.value_or("");
  attributes.color = attributes.color.value_or("");

  ResourceGroup group{.id = std::string(kGroupIdPrefix) + Uuid::Random().ToString()};
  TRY(group.Apply(attributes));
  return group;
}

Status ResourceGroup::Apply(const GroupChange& change) {
  if (change.name) TRY(CheckSize("name", *change.name, 1));
  if (change.unit) TRY(CheckSize("unit", *change.unit, 0));
  if (change.icon_name) TRY(CheckIconName(*change.icon_name));
  if (change.color) TRY(CheckColor(*change.color));

  name = change.name.value_or(name);
  unit = change.unit.value_or(unit);
  icon_name = change.icon_name.value_or(icon_name);
  custom_icon = change.custom_icon.value_or(custom_icon);
  if (change.color) color = AsciiUpper(*change.color);

  std::set<std::string> kept(change.add_members.begin(), change.add_members.end());
  if (!change.clear_members) kept.insert(members.begin(), members.end());
  for (const std::string& member : change.remove_members) kept.erase(member);
  members.assign(kept.begin(), kept.end());
  return {};
}

}  // namespace velmor::control
