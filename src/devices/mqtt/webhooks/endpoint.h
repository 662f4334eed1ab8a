// A webhook endpoint: a URL at which an outside sender delivers data, with the format that it takes
// and the login that it asks for. A broken rule is a devices::ParameterError().

#pragma once

#include <optional>
#include <string>

#include "value/record.h"

namespace velmor::mqtt_manager {

inline constexpr std::string_view kFormatJson = "json";
inline constexpr std::string_view kFormatPlainText = "plaintext";
inline constexpr std::string_view kFormatQuery = "query-params";

inline constexpr std::string_view kAuthNone = "none";
inline constexpr std::string_view kAuthBasic = "basic";

// What a client sets. Whatever is absent stays as it is; for a new endpoint it counts as empty.
struct EndpointSettings {
  std::optional<std::string> name;
  std::optional<std::string> payload_format;
  std::optional<std::string> custom_path;
  std::optional<std::string> auth_type;  // In any letter case. An unknown one counts as absent.
  std::optional<std::string> username;   // These two count only with Basic authentication.
  std::optional<std::string> password;

  static constexpr auto kFields = Fields(Field("Name", &EndpointSettings::name),
                                         Field("PayloadFormat", &EndpointSettings::payload_format),
                                         Field("CustomPath", &EndpointSettings::custom_path),
                                         Field("AuthType", &EndpointSettings::auth_type),
                                         Field("Username", &EndpointSettings::username),
                                         Field("Password", &EndpointSettings::password));
};

// Of the password only its length and its hash are kept.
struct BasicAuth {
  std::string username;
  size_t password_size = 0;
  std::string password_hash;
};

struct Endpoint {
  // With a new identifier.
  static Result<Endpoint> Create(EndpointSettings settings);

  // This endpoint with `settings` applied. Turning authentication on needs both name and password.
  Result<Endpoint> With(const EndpointSettings& settings) const;

  std::string_view AuthType() const { return auth ? kAuthBasic : kAuthNone; }

  // Fails with the status 401.
  Status VerifyCredentials(std::string_view username, std::string_view password) const;

  std::string id;
  std::string name;
  std::string method;       // Follows from the format.
  std::string custom_path;  // Cleaned, and without "/" at its ends.
  std::string payload_format;
  std::optional<BasicAuth> auth;
};

}  // namespace velmor::mqtt_manager
