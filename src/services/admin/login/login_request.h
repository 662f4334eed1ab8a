// The body of the login routes.

#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "value/record.h"

namespace velmor::admin {

struct LoginRequest {
  std::string user_name;
  std::string password;
  std::string encrypted_password;  // "encpwd", under the web-login key.
  std::optional<std::string> language;
  std::optional<std::string> velmor_version;
  std::optional<std::string> vss_id;
  std::optional<std::string> platform;

  static constexpr auto kFields = Fields(
      Field("userName", &LoginRequest::user_name), Field("password", &LoginRequest::password),
      Field("encpwd", &LoginRequest::encrypted_password),
      Field("language", &LoginRequest::language).OmitEmpty(),
      Field("velmorVersion", &LoginRequest::velmor_version).OmitEmpty(),
      Field("vssId", &LoginRequest::vss_id).OmitEmpty(),
      Field("platform", &LoginRequest::platform).OmitEmpty());

  void Lowerize();
  // Puts the opened "encpwd" into the password; an empty one changes nothing. Fails with
  // "fail to decrypt password, " and the cause, leaving the password as it was.
  Status DecryptPassword();
};

}  // namespace velmor::admin
