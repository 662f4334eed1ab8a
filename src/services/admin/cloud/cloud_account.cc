#include "services/admin/cloud/cloud_account.h"

#include "base/duration_text.h"
#include "base/environment.h"
#include "base/numbers.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr int64_t kFirstVersionThatSaysItself = 4;

bool Flag(std::string_view name) {
  const std::string text = GetEnvironment(name);
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  return false;
}

struct CloudLoginRequest {
  std::string user_name;
  std::string password;
  std::string encrypted_password;
  std::optional<std::string> language;
  std::optional<std::string> velmor_version;

  static constexpr auto kFields =
      Fields(Field("userName", &CloudLoginRequest::user_name),
             Field("password", &CloudLoginRequest::password),
             Field("encpwd", &CloudLoginRequest::encrypted_password),
             Field("language", &CloudLoginRequest::language).OmitEmpty(),
             Field("velmorVersion", &CloudLoginRequest::velmor_version).OmitEmpty());
};

http::ClientOptions WithTimeout(http::ClientOptions options, Duration timeout, bool cookies) {
  options.timeout = timeout;
  options.keep_cookies = cookies;
  return options;
}

}  // namespace

CloudAccountSettings CloudAccountSettings::FromEnvironment(std::string_view production_mode) {
  CloudAccountSettings settings{.production = GetEnvironment("VELMOR_COM_URL"),
                                .development = GetEnvironment("VELMOR_COM_DEV_URL")};
  settings.prefer_development =
      production_mode == "staging" || Flag("USE_WCDEV_INFERENCE_MODELS") || Flag("USE_WCDEV");
  if (const std::optional<std::string> text = FindEnvironment("VELMOR_COM_TIMEOUT")) {
    const Result<Duration> timeout = ParseDuration(*text);
    settings.timeout = !timeout ? std::chrono::seconds(60) : std::max(*timeout, Duration(0));
  }
  return settings;
}

CloudAccountClient::CloudAccountClient(CloudAccountSettings settings, http::ClientOptions options)
    : settings_(std::move(settings)),
      client_(WithTimeout(options, settings_.timeout, true)),
      plain_(WithTimeout(options, settings_.timeout, false)) {}

std::string CloudAccountClient::ChooseBase(bool development) {
  const std::lock_guard lock(mutex_);
  if (development || settings_.prefer_development) development_chosen_ = true;
  return std::string(
      TrimSuffix(development_chosen_ ? settings_.development : settings_.production, "/"));
}

Result<BasicLoginResponse> CloudAccountClient::Login(const Context& context,
                                                     const StoredCloudAccount& account) {
  const std::string base = ChooseBase(account.development);
  if (base.empty()) return Error("the cloud account service has no address");
  TRY(plain_.Fetch(context, {.url = base + "/logout"}));
  CloudLoginRequest body{
      .user_name = account.user, .password = account.password, .language = account.language};
  if (const Result<int64_t> major = ParseInt(Cut(account.version, ".").before);
      major && *major >= kFirstVersionThatSaysItself) {
    body.velmor_version = account.version;
  }
  const http::Reply reply =
      TRY(client_.Fetch(context, {.method = "POST",
                                  .url = base + "/login",
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = TRY(json::Encode(body))}));
  if (reply.status != http::kOk) {
    return Errorf("{} login response error, {}", base, reply.StatusText());
  }
  Result<BasicLoginResponse> answer = json::Decode<BasicLoginResponse>(reply.body);
  if (!answer) return Errorf("{} login response error, {}", base, answer.error());
  if (answer->code != http::kOk) return Errorf("{} login response error, {}", base, answer->code);
  Remember(account);
  return answer;
}

void CloudAccountClient::Logout(const Context& context) {
  Remember({});
  const std::string base = ChooseBase(false);
  if (!base.empty()) plain_.Fetch(context, {.url = base + "/logout"}).Ignore();
}

void CloudAccountClient::Remember(StoredCloudAccount account) {
  const std::lock_guard lock(mutex_);
  stored_ = std::move(account);
}

}  // namespace velmor::admin
