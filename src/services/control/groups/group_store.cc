#include "services/control/groups/group_store.h"

#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {
namespace {

constexpr std::string_view kResource = "resource group";

struct GroupRow : ResourceGroup {
  std::string members_json;

  static constexpr std::tuple kColumns{
      &GroupRow::id,          &GroupRow::name,  &GroupRow::unit,        &GroupRow::icon_name,
      &GroupRow::custom_icon, &GroupRow::color, &GroupRow::members_json};
};

template <typename... Values>
Result<std::vector<ResourceGroup>> Select(const sqlite::Database& database, std::string_view rest,
                                          const Values&... values) {
  const std::string sql = fmt::format(
      "SELECT group_id, name, unit, icon_name, icon_custom, color, resource_ids"
      " FROM ResourceGroups {}",
      rest);
  std::vector<ResourceGroup> groups;
  for (GroupRow& row : TRY(database.All<GroupRow>(sql, values...))) {
    TRY(json::DecodeInto(row.members_json, row.members));
    groups.push_back(std::move(row));
  }
  return groups;
}

Status Write(const sqlite::Database& database, std::string_view sql, const ResourceGroup& group) {
  GroupRow row{group};
  row.members_json = TRY(json::Encode(group.members));
  TRY(database.Execute(sql, row));
  return {};
}

}  // namespace

Result<ResourceGroup> GroupStore::Create(const GroupChange& attributes) {
  constexpr std::string_view kInsert =
      "INSERT INTO ResourceGroups (group_id, name, unit, icon_name, icon_custom, color,"
      " resource_ids) VALUES (?, ?, ?, ?, ?, ?, ?)";
  ResourceGroup group = TRY(ResourceGroup::Make(attributes));
  TRY(ForClients(Write(database_, kInsert, group), kResource));
  return group;
}

Result<std::vector<ResourceGroup>> GroupStore::All() const {
  return ForClients(Select(database_, "ORDER BY id"), kResource);
}

Result<std::vector<std::string>> GroupStore::Ids() const {
  return ForClients(database_.All<std::string>("SELECT group_id FROM ResourceGroups ORDER BY id"),
                    kResource);
}

Result<ResourceGroup> GroupStore::Get(std::string_view id) const {
  auto found = TRY(ForClients(Select(database_, "WHERE group_id = ?", id), kResource));
  if (found.empty()) return ResourceNotFound(kResource, id);
  return std::move(found.front());
}

Result<ResourceGroup> GroupStore::Modify(std::string_view id, const GroupChange& change) {
  constexpr std::string_view kUpdate =
      "UPDATE ResourceGroups SET name = ?2, unit = ?3, icon_name = ?4, icon_custom = ?5,"
      " color = ?6, resource_ids = ?7 WHERE group_id = ?1";
  const std::lock_guard lock(modify_mutex_);
  ResourceGroup group = TRY(Get(id));
  TRY(group.Apply(change));
  TRY(ForClients(Write(database_, kUpdate, group), kResource));
  return group;
}

Status GroupStore::Delete(std::string_view id) {
  const KeyedLocks::Held held = TRY(Hold(id));
  icons_.DeleteImage(id).Ignore();  // Logged, and no reason to keep the group.
  TRY(ForClients(database_.Execute("DELETE FROM ResourceGroups WHERE group_id = ?", id),
                 kResource));
  return {};
}

Result<std::string> GroupStore::GetCustomIconPath(std::string_view id) const {
  if (!TRY(Get(id)).custom_icon) return ResourceNotFound("custom icon");
  return icons_.GetImageFilePath(id);
}

Status GroupStore::SetCustomIcon(std::string_view id, std::string_view image) {
  const KeyedLocks::Held held = TRY(Hold(id));
  TRY(Get(id));
  TRY(icons_.SaveImage(id, image));
  TRY(Modify(id, {.custom_icon = true}));
  return {};
}

Status GroupStore::DeleteCustomIcon(std::string_view id) {
  const KeyedLocks::Held held = TRY(Hold(id));
  TRY(Get(id));  // Any other identifier could be that of an area's image.
  TRY(icons_.DeleteImage(id));
  TRY(Modify(id, {.custom_icon = false}));
  return {};
}

Result<KeyedLocks::Held> GroupStore::Hold(std::string_view id) {
  return held_.Acquire(Context(), id);
}

}  // namespace velmor::control
