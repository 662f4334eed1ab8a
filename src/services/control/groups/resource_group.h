// A resource group gathers the identifiers of other things under a name, a unit, an icon and a
// colour.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/record.h"

namespace velmor::control {

inline constexpr std::string_view kGroupIdPrefix = "grp-";

// What is absent stays as it is. Members are cleared, then added, then removed.
struct GroupChange {
  std::optional<std::string> name;
  std::optional<std::string> unit;
  std::optional<std::string> icon_name;
  std::optional<bool> custom_icon;
  std::optional<std::string> color;
  bool clear_members = false;
  std::vector<std::string> add_members;
  std::vector<std::string> remove_members;
};

struct ResourceGroup {
  // A group with a new identifier. An attribute that is absent is checked as an empty one.
  static Result<ResourceGroup> Make(GroupChange attributes);

  // Fails with kErrParameter, and then changes nothing.
  Status Apply(const GroupChange& change);

  std::string id;
  std::string name;
  std::string unit;
  std::string icon_name;             // The file name of a standard icon.
  bool custom_icon = false;          // Whether an uploaded image is shown in its place.
  std::string color;                 // ARGB, as eight upper-case hexadecimal digits.
  std::vector<std::string> members;  // Each once.

  static constexpr auto kFields =
      Fields(Field("Id", &ResourceGroup::id), Field("Name", &ResourceGroup::name),
             Field("Unit", &ResourceGroup::unit), Field("Icon", &ResourceGroup::icon_name),
             Field("IconUpload", &ResourceGroup::custom_icon),
             Field("Color", &ResourceGroup::color), Field("Members", &ResourceGroup::members));
};

}  // namespace velmor::control
