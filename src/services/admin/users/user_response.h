// The user reply record that logins and the user API answer.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/admin/groups/user_group.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::admin {

struct GroupResponse {
  std::string group_id;
  std::string gropu_name;

  static constexpr auto kFields = Fields(Field("groupId", &GroupResponse::group_id),
                                         Field("gropuName", &GroupResponse::gropu_name));
};

struct UserResponse {
  std::string user_id;
  std::string user_name;
  std::string password;  // Always empty.
  std::string first_name;
  std::string last_name;
  std::string org_id;
  std::string org_name;
  std::string language;
  bool is_owner = false;
  std::string role;
  bool verified = false;
  bool active = false;
  Value property;
  std::string build_version;
  std::optional<std::vector<GroupResponse>> groups;  // Null, not [], without groups.
  bool is_using_pat = false;
  std::optional<std::string> access_token;  // Only in token mode.
  std::optional<std::string> refresh_token;
  bool client_certificate_enabled = false;
  std::optional<std::vector<std::string>> accessible_users;

  static constexpr auto kFields = Fields(
      Field("userId", &UserResponse::user_id), Field("userName", &UserResponse::user_name),
      Field("password", &UserResponse::password), Field("firstName", &UserResponse::first_name),
      Field("lastName", &UserResponse::last_name), Field("orgId", &UserResponse::org_id),
      Field("orgName", &UserResponse::org_name), Field("language", &UserResponse::language),
      Field("isOwner", &UserResponse::is_owner), Field("role", &UserResponse::role),
      Field("verified", &UserResponse::verified), Field("active", &UserResponse::active),
      Field("property", &UserResponse::property),
      Field("buildVersion", &UserResponse::build_version), Field("groups", &UserResponse::groups),
      Field("isUsingPAT", &UserResponse::is_using_pat),
      Field("accessToken", &UserResponse::access_token).OmitEmpty(),
      Field("refreshToken", &UserResponse::refresh_token).OmitEmpty(),
      Field("clientCertificateEnabled", &UserResponse::client_certificate_enabled),
      Field("accessibleUsers", &UserResponse::accessible_users));
};

UserResponse MakeUserResponse(const User& user, const std::vector<UserGroup>& groups,
                              const std::vector<AccessToken>& tokens,
                              std::string_view build_version);

// The record as the envelope carries it: a list of one.
Value UserResponseList(const UserResponse& response);

}  // namespace velmor::admin
