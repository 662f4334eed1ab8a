#include "devices/mqtt/webhooks/endpoint.h"

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"
#include "devices/common/errors/domain_error.h"
#include "net/http/status.h"
#include "platform/installation/keys.h"

namespace velmor::mqtt_manager {
namespace {

using devices::ParameterError;

struct WordRule {
  std::string_view parameter;
  size_t min_size = 0;
  size_t max_size = std::string::npos;
};

constexpr WordRule kPathRule{"custom path", 8, 1000};
constexpr WordRule kUsernameRule{"username", 4};
constexpr WordRule kPasswordRule{"password", 8};

constexpr size_t kSaltSize = 10;
constexpr size_t kSaltStride = 4;
constexpr int kHashIterations = 4096;
constexpr size_t kHashSize = 32;

Status Check(const WordRule& rule, std::string_view word) {
  if (word.size() < rule.min_size) {
    return ParameterError(rule.parameter,
                          fmt::format("must contain at a minimum of {} characters", rule.min_size));
  }
  if (word.size() > rule.max_size) {
    return ParameterError(rule.parameter,
                          fmt::format("must contain at a maximum of {} characters", rule.max_size));
  }
  if (Contains(word, ' ') || Contains(word, '\t')) {
    return ParameterError(rule.parameter, "must contain no space");
  }
  return {};
}

Result<std::string> NormalizePath(std::string_view written) {
  std::string path(Trim(CleanPath(TrimSpace(written)), "/"));
  TRY(Check(kPathRule, path));

  const auto is_allowed = [](char c) { return IsAsciiAlphanumeric(c) || Contains("-_/", c); };
  if (!std::ranges::all_of(path, is_allowed)) {
    return ParameterError(kPathRule.parameter,
                          "must contain only alphanumeric characters or hyphen");
  }
  return path;
}

Result<std::string> MethodOf(std::string_view format) {
  if (format == kFormatQuery) return "GET";
  if (format == kFormatJson || format == kFormatPlainText) return "POST";
  return ParameterError("payload format", "invalid");
}

// Every fourth byte of the identifier. Stored hashes depend on this choice.
Result<std::string> PasswordSalt(std::string_view id) {
  if (id.size() <= (kSaltSize - 1) * kSaltStride) return installation::HubSecret("FallbackSalt");

  std::string salt;
  for (size_t i = 0; i < kSaltSize; ++i) salt += id[i * kSaltStride];
  return salt;
}

Result<std::string> HashPassword(std::string_view password, std::string_view id) {
  const std::string salt = TRY(PasswordSalt(id));
  return EncodeHex(
      crypto::Pbkdf2(crypto::Hash::kSha256, password, salt, kHashIterations, kHashSize));
}

Status ChangeAuth(Endpoint& endpoint, const EndpointSettings& settings) {
  const std::string type = AsciiLower(settings.auth_type.value_or(""));
  const bool turning_on = type == kAuthBasic && !endpoint.auth;
  if (turning_on) endpoint.auth = BasicAuth();
  if (type == kAuthNone) endpoint.auth.reset();
  if (!endpoint.auth) return {};

  if (settings.username || turning_on) {
    endpoint.auth->username = settings.username.value_or("");
    TRY(Check(kUsernameRule, endpoint.auth->username));
    // A sender's credentials are its name and password joined by a colon, and the name ends at
    // the first one: a name with a colon could never be given.
    if (Contains(endpoint.auth->username, ':')) {
      return ParameterError(kUsernameRule.parameter, "must contain no colon");
    }
  }
  if (settings.password || turning_on) {
    const std::string password = settings.password.value_or("");
    TRY(Check(kPasswordRule, password));
    endpoint.auth->password_size = password.size();
    endpoint.auth->password_hash = TRY(HashPassword(password, endpoint.id));
  }
  return {};
}

}  // namespace

Result<Endpoint> Endpoint::Create(EndpointSettings settings) {
  settings.custom_path = settings.custom_path.value_or("");
  settings.payload_format = settings.payload_format.value_or("");
  return Endpoint{.id = "ep-" + Uuid::Random().ToString()}.With(settings);
}

Result<Endpoint> Endpoint::With(const EndpointSettings& settings) const {
  Endpoint changed = *this;
  changed.name = settings.name.value_or(name);
  if (settings.custom_path) changed.custom_path = TRY(NormalizePath(*settings.custom_path));
  if (settings.payload_format) {
    changed.method = TRY(MethodOf(*settings.payload_format));
    changed.payload_format = *settings.payload_format;
  }
  TRY(ChangeAuth(changed, settings));
  return changed;
}

Status Endpoint::VerifyCredentials(std::string_view username, std::string_view password) const {
  if (!auth) return {};

  // Hashed first, so that the time taken does not tell whether the name was right.
  const std::string hash = TRY(HashPassword(password, id));
  if (crypto::EqualSecrets(hash, auth->password_hash) && username == auth->username) return {};
  return http::WithStatus(http::kUnauthorized, Error("incorrect user credentials"));
}

}  // namespace velmor::mqtt_manager
