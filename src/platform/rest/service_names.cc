/*
 * Maps service identifiers to English names and translation keys, and finds the embedded JSON text
 * of a language by its file name.
 */
#include "platform/rest/service_names.h"

#include "base/embedded.h"
#include "base/text.h"

namespace velmor {

// Declared outside the unnamed namespace, so that the definition can stand in another source file.
EmbeddedFiles TranslationFiles();

namespace {

constexpr std::pair<std::string_view, std::string_view> kNames[] = {
    {kControlManagerId, "Control Manager"},
    {kTriggerManagerId, "Trigger Manager"},
    {kActionManagerId, "Action Manager"},
    {kSerialPortManagerId, "Serial Port Manager"},
    {kBluetoothManagerId, "Bluetooth Manager"},
    {kVideoManagerId, "Video Manager"},
    {kImageProcessingManagerId, "Image Processing Manager"},
    {kMqttManagerId, "MQTT Manager"},
    {kAppServiceId, "App Service"},
    {kConfigurationManagerId, "Configuration Manager"},
};

}  // namespace

std::string_view ServiceName(std::string_view id) {
  for (const auto& [known, name] : kNames) {
    if (known == id) return name;
  }
  return {};
}

std::string KeyForServiceName(std::string_view id) {
  return fmt::format("loomix.services.{}.name", TrimPrefix(id, "svc-"));
}

Result<std::string_view> Translations(std::string_view language) {
  // The file name is built in lower case, so "EN_us" finds localization_en_us.json; a language
  // without an embedded file gives kErrLocaleNotFound.
  const auto content =
      FindEmbedded(TranslationFiles(), fmt::format("localization_{}.json", AsciiLower(language)));
  if (!content) return kErrLocaleNotFound;
  return *content;
}

}  // namespace velmor
