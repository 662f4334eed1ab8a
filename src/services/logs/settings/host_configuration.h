// The keys and values that the logs manager is started with. Later sources override earlier ones:
//
//   appsettings.json, appsettings.ENVIRONMENT.json
//   VelmorLogsManager.settings.json, VelmorLogsManager.settings.ENVIRONMENT.json
//   environment variables, under the bare key
//   arguments: Key=value, --Key=value or --Key value

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::logs {

// The value of VELMOR_ENVIRONMENT; "Production" by default.
std::string EnvironmentName();
bool IsDevelopment();

class HostConfiguration {
 public:
  // Reads the files from `folder`. Missing files and arguments of another form are ignored.
  static Result<HostConfiguration> Load(std::string_view folder,
                                        std::span<const std::string> arguments);

  // Keys match in any letter case.
  std::optional<std::string> Find(std::string_view key) const;

 private:
  Status AddFile(const std::string& path);
  void AddEnvironment();
  void AddArguments(std::span<const std::string> arguments);
  void Set(std::string_view key, std::string_view value);

  std::map<std::string, std::string> values_;  // By the key in lower case.
};

}  // namespace velmor::logs
