// Makes the request, or gets the OAuth2 token, that a JSON object describes, and prints the
// outcome.
//
//   web_rig fetch '{"Url": ...}'                      the status and the body
//   web_rig token '{"OAuth2ClientID": ...}' FILE      the access token

#include <fmt/core.h>

#include <string>
#include <vector>

#include "automation/web/oauth2_manager.h"
#include "automation/web/request.h"
#include "value/convert.h"

namespace velmor {
namespace {

class Settings : public web::OAuth2Properties {
 public:
  explicit Settings(Value members) : members_(std::move(members)) {}

  std::string Optional(std::string_view name) const override { return val::String(members_[name]); }

  Result<std::string> Required(std::string_view name) const override {
    if (Optional(name).empty()) return Errorf("no {}", name);
    return Optional(name);
  }

 private:
  Value members_;
};

Result<std::string> Fetch(const Settings& settings) {
  web::Request request{
      .method = settings.Optional("Method"),
      .url = settings.Optional("Url"),
      .body = settings.Optional("Body"),
      .login = {settings.Optional("Username"), settings.Optional("Password")},
      .fixed_proxy = {settings.Optional("Proxy"), settings.Optional("ProxyUsername"),
                      settings.Optional("ProxyPassword")},
      .timeout = 60s};
  if (settings.Optional("Trust") == "platform") request.trust = web::Trust::kPlatformCertificate;
  const http::Reply reply = TRY(web::Fetch({}, request));
  return fmt::format("{} {}", reply.status, reply.body);
}

Result<std::string> Run(const std::vector<std::string>& arguments) {
  const Settings settings(TRY(json::Parse(arguments.at(2))));
  if (arguments[1] == "fetch") return Fetch(settings);
  return TRY(web::OAuth2Manager().GetToken({}, settings, arguments.at(3))).access_token;
}

}  // namespace
}  // namespace velmor

int main(int count, char** arguments) {
  const velmor::Result<std::string> outcome = velmor::Run({arguments, arguments + count});
  fmt::print("{}", outcome ? *outcome : "error: " + outcome.error().Text());
}
