/*
 * Decodes the logging configuration and checks it, fills its open limits from the settings, and
 * puts the built-in copy on disk where no file exists. Parse makes sure that each rule names a
 * known output, so a rule's outputs can be looked up later. OfferLimits works on the parsed value
 * afterwards.
 */
#include "services/logs/logging/configuration.h"

#include "base/embedded.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor {

EmbeddedFiles BuiltInLoggingFiles();

Status Codec<logs::Level>::Read(const Input& input, logs::Level& level) {
  std::string name;
  TRY(ReadAny(input, name));
  level = TRY(logs::ParseLevel(name));
  return {};
}

namespace logs {
namespace {

// As an output's limit: off, whatever the settings say.
constexpr int64_t kLimitOff = -2;

void OfferLimit(int64_t& limit, bool is_open, std::optional<uint32_t> offered) {
  if (offered && is_open && limit != kLimitOff) limit = *offered;
}

}  // namespace

bool Rule::Covers(std::string_view logger) const {
  // "Job*" covers "Job" as well as "JobRunner", and "*" alone covers every name. Without the star
  // the whole name must match, letter case included.
  return loggers.ends_with('*') ? logger.starts_with(TrimSuffix(loggers, "*")) : logger == loggers;
}

Result<LoggingConfiguration> LoggingConfiguration::Parse(std::string_view text) {
  LoggingConfiguration configuration =
      TRY(json::Decode<LoggingConfiguration>(text, {.refuse_unknown = true}));

  for (const auto& [name, output] : configuration.outputs) {
    if (output.kind == OutputKind::kFile && (output.directory.empty() || output.source.empty())) {
      return Errorf("the output {} needs a directory and a source", Quote(name));
    }
  }
  for (const Rule& rule : configuration.rules) {
    for (const std::string& name : rule.outputs) {
      if (!configuration.outputs.contains(name)) return Errorf("unknown output {}", Quote(name));
    }
  }
  return configuration;
}

void LoggingConfiguration::OfferLimits(const LogsManagerSettings& settings) {
  for (auto& [name, output] : outputs) {
    FileLimits& limits = output.limits;
    // Zero days counts as open, but zero files or bytes is a choice that stands: maxDays 0 takes
    // the offered number, maxFiles 0 remains 0.
    OfferLimit(limits.max_days, limits.max_days <= 0, settings.max_log_days);
    OfferLimit(limits.max_files, limits.max_files < 0, settings.max_logs_per_type);
    OfferLimit(limits.max_bytes, limits.max_bytes < 0, settings.max_bytes_per_file);
  }
}

Result<std::string> EnsureLoggingConfig(std::string_view directory) {
  const EmbeddedFile& built_in = BuiltInLoggingFiles().front();
  const std::string path = JoinPath(directory, built_in.name);
  if (FileExists(path)) return path;

  // The folder must be there before the file can be written; a failure of either step is reported
  // below.
  Status extracted = MakeFolders(directory);
  if (extracted) extracted = ReplaceFile(path, built_in.content);
  if (!extracted) {
    fmt::print(stderr, "Cannot extract the logging configuration: {}\n", extracted.error());
    return extracted.error();
  }
  fmt::print(stderr, "Extracted the logging configuration to {}\n", path);
  return path;
}

}  // namespace logs
}  // namespace velmor
