/*
 * Collects the start configuration in one flat map of texts. Load applies the sources from the
 * weakest to the strongest, and since Set overwrites, the last source that names a key wins. Set
 * and Find both lower the key, which is what makes "networkPort" in a file and "NETWORKPORT" in
 * the environment the same key.
 */
#include "services/logs/settings/host_configuration.h"

#include <unistd.h>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/logs/settings/settings.h"
#include "value/json.h"

namespace velmor::logs {

std::string EnvironmentName() {
  // A variable that is set but empty counts as unset.
  const std::string name = GetEnvironment("VELMOR_ENVIRONMENT");
  return name.empty() ? "Production" : name;
}

bool IsDevelopment() { return EqualsIgnoreCase(EnvironmentName(), "Development"); }

Result<HostConfiguration> HostConfiguration::Load(std::string_view folder,
                                                  std::span<const std::string> arguments) {
  HostConfiguration configuration;
  const std::string stems[] = {"appsettings", fmt::format("{}.settings", kProgramName)};
  // The order of the calls is the order of precedence: for each stem the general file comes first,
  // so that the one for the environment can override it.
  for (const std::string& stem : stems) {
    TRY(configuration.AddFile(JoinPath(folder, stem + ".json")));
    TRY(configuration.AddFile(JoinPath(folder, stem + "." + EnvironmentName() + ".json")));
  }
  configuration.AddEnvironment();
  configuration.AddArguments(arguments);
  return configuration;
}

std::optional<std::string> HostConfiguration::Find(std::string_view key) const {
  const auto found = values_.find(AsciiLower(key));
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

Status HostConfiguration::AddFile(const std::string& path) {
  // A missing file is no error, but one that exists and cannot be read or decoded makes Load fail.
  if (!FileExists(path)) return {};

  const std::string text = TRY(ReadFile(path));
  // A byte order mark is not part of JSON, so it is cut off before decoding.
  const Object members =
      TRY(json::Decode<Object>(TrimPrefix(text, utf8::kByteOrderMark), {.integers = true}),
          "failed to read {}", path);
  for (const auto& [key, value] : members) {
    // Only plain values at the top level count. A null does not erase a key: the value from an
    // earlier source stays.
    if (!value.IsNull() && !value.IsList() && !value.IsObject()) Set(key, NaturalText(value));
  }
  return {};
}

void HostConfiguration::AddEnvironment() {
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const Halves halves = Cut(*variable, "=");
    Set(halves.before, halves.after);
  }
}

void HostConfiguration::AddArguments(std::span<const std::string> arguments) {
  for (size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    const bool is_switch = ConsumePrefix(argument, "--");
    // Tested first, so that "--Key=value" does not also take the argument after it.
    if (const Halves halves = Cut(argument, "="); halves.found) {
      Set(halves.before, halves.after);
    } else if (is_switch && index + 1 < arguments.size()) {
      // The next argument is consumed as the value whatever it looks like: "--a --b" sets "a" to
      // "--b". A switch that comes last has no value and is dropped.
      Set(argument, arguments[++index]);
    }
  }
}

void HostConfiguration::Set(std::string_view key, std::string_view value) {
  values_[AsciiLower(key)] = value;
}

}  // namespace velmor::logs
