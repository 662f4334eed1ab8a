// The identifiers by which the control manager's clients know the services, and their names in each
// language.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrLocaleNotFound{"locale not found"};

inline constexpr std::string_view kControlManagerId = "svc-104ef8ab";
inline constexpr std::string_view kTriggerManagerId = "svc-8b0d2f1f";
inline constexpr std::string_view kActionManagerId = "svc-dd515044";
inline constexpr std::string_view kSerialPortManagerId = "svc-3b69d24a";
inline constexpr std::string_view kBluetoothManagerId = "svc-f04f301b";
inline constexpr std::string_view kVideoManagerId = "svc-7733ea84";
inline constexpr std::string_view kImageProcessingManagerId = "svc-4c925397";
inline constexpr std::string_view kMqttManagerId = "svc-e0659149";
inline constexpr std::string_view kAppServiceId = "svc-a60f15ad";
inline constexpr std::string_view kConfigurationManagerId = "svc-1c3e2e32";

// The English name; empty for an unknown identifier.
std::string_view ServiceName(std::string_view id);

// The key of that name in the translations: "loomix.services.104ef8ab.name".
std::string KeyForServiceName(std::string_view id);

// The JSON object of a language, "en_us" or "ja_jp" in any letter case; else kErrLocaleNotFound.
Result<std::string_view> Translations(std::string_view language);

}  // namespace velmor
