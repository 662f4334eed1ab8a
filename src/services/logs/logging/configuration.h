// The file "logging.config": the outputs of the logs manager, and the rules that send its own
// entries and the received ones there. docs/logs.md describes the format.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/logs/logging/daily_files.h"
#include "services/logs/logging/entry.h"
#include "services/logs/settings/settings.h"
#include "value/record.h"

// A level is written by its name.
template <>
struct velmor::Codec<velmor::logs::Level> {
  static Status Read(const Input& input, logs::Level& level);
};

namespace velmor::logs {

enum class OutputKind { kFile, kConsole };

constexpr auto EnumNames(OutputKind) {
  return std::to_array<EnumName<OutputKind>>(
      {{OutputKind::kFile, "file"}, {OutputKind::kConsole, "console"}});
}

constexpr auto EnumNames(Layout) {
  return std::to_array<EnumName<Layout>>(
      {{Layout::kMessage, "message"}, {Layout::kRfc5424, "rfc5424"}, {Layout::kText, "text"}});
}

struct OutputConfiguration {
  OutputKind kind = OutputKind::kFile;
  Layout layout = Layout::kMessage;
  std::string directory;  // May hold "${logsDirectory}".
  std::string source;     // The files' names before the date. May hold "${source}".
  FileLimits limits;

  static constexpr auto kFields = Fields(
      Field("kind", &OutputConfiguration::kind), Field("layout", &OutputConfiguration::layout),
      Field("directory", &OutputConfiguration::directory),
      Field("source", &OutputConfiguration::source), Embed(&OutputConfiguration::limits));
};

struct Rule {
  std::string loggers = "*";  // A logger's name, or the beginning of names followed by "*".
  Level minimum_level = Level::kTrace;
  std::vector<std::string> outputs;
  bool final = false;  // An entry that this rule takes goes to no later one.

  bool Covers(std::string_view logger) const;

  static constexpr auto kFields =
      Fields(Field("loggers", &Rule::loggers), Field("minimumLevel", &Rule::minimum_level),
             Field("outputs", &Rule::outputs), Field("final", &Rule::final));
};

struct LoggingConfiguration {
  // Fails on malformed JSON, an unknown member, an incomplete output and an unknown output's name.
  static Result<LoggingConfiguration> Parse(std::string_view text);

  // Gives the limits of `settings` to the outputs that leave theirs open.
  void OfferLimits(const LogsManagerSettings& settings);

  bool auto_reload = false;
  std::string diagnostics_file;  // Takes the failures of the outputs themselves.
  std::map<std::string, OutputConfiguration> outputs;
  std::vector<Rule> rules;

  static constexpr auto kFields =
      Fields(Field("autoReload", &LoggingConfiguration::auto_reload),
             Field("diagnosticsFile", &LoggingConfiguration::diagnostics_file),
             Field("outputs", &LoggingConfiguration::outputs),
             Field("rules", &LoggingConfiguration::rules));
};

// The path of the file in `directory`. A missing file is first made from the built-in copy, which
// is reported on standard error.
Result<std::string> EnsureLoggingConfig(std::string_view directory);

}  // namespace velmor::logs
