#include "platform/installation/hub_settings.h"

#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor::installation {

Result<std::string> CoordinatorSettings::DecryptPassword() const {
  return installation::DecryptPassword(password);
}

Result<ControlManagerConfig> LoadControlManagerConfig(std::string_view path) {
  const std::string content = TRY(ReadFile(path.empty() ? HubSettingsFile() : std::string(path)));
  return json::Decode<ControlManagerConfig>(TrimPrefix(content, utf8::kByteOrderMark));
}

}  // namespace velmor::installation
