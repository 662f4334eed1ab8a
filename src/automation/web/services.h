// Where the outside services that components talk to are reached. Tests reach stand-ins at the same
// names through a proxy, so these never change at run time.

#pragma once

#include <string_view>

namespace velmor::web {

struct ServiceAddresses {
  std::string_view slack = "https://slack.com/api/";
  std::string_view line = "https://api.line.me";
  std::string_view line_works = "https://www.worksapis.com";
  std::string_view chatwork = "https://api.chatwork.com";
  std::string_view twilio = "https://api.twilio.com";
  std::string_view graph = "https://graph.microsoft.com";
  std::string_view microsoft_login = "https://login.microsoftonline.com";
};

inline constexpr ServiceAddresses kServices;

}  // namespace velmor::web
