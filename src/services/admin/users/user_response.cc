#include "services/admin/users/user_response.h"

#include "value/json.h"

namespace velmor::admin {

UserResponse MakeUserResponse(const User& user, const std::vector<UserGroup>& groups,
                              const std::vector<AccessToken>& tokens,
                              std::string_view build_version) {
  UserResponse response{.user_id = user.user_id,
                        .user_name = user.username,
                        .first_name = user.first_name.value_or(""),
                        .last_name = user.last_name.value_or(""),
                        .org_id = user.org_id,
                        .org_name = user.org_name,
                        .language = user.language,
                        .is_owner = user.is_owner.value_or(false),
                        .role = user.role,
                        .verified = user.verified,
                        .active = user.active.value_or(false),
                        .property = Value(Object()),
                        .build_version = std::string(build_version),
                        .is_using_pat = !tokens.empty()};
  if (!user.property.bytes.empty()) {
    // Stored JSON null stays null; anything that is no object of texts leaves {}.
    if (Result<Value> property = json::Parse(user.property.bytes);
        property && (property->IsNull() || property->IsObject())) {
      response.property = std::move(*property);
    }
  }
  if (!groups.empty()) {
    response.groups.emplace();
    for (const UserGroup& group : groups) {
      response.groups->push_back({.group_id = group.group_id, .gropu_name = group.gropu_name});
    }
  }
  return response;
}

Value UserResponseList(const UserResponse& response) {
  return Value(List{ToValue(response).value_or(Value())});
}

}  // namespace velmor::admin
