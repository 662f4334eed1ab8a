#include "services/logs/logging/log_router.h"

#include <algorithm>
#include <cstdio>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "services/logs/periodic_jobs.h"

namespace velmor::logs {
namespace {

// Senders can cause failures at will, so the diagnostics file begins anew at this size.
constexpr uint64_t kMaxDiagnosticsSize = 1 << 20;

// Far more than any configuration of outputs and rules.
constexpr uint64_t kMaxConfigurationSize = 1 << 20;

// The configuration folder is written by the hub's other programs too: a pipe put in the file's
// place would hold the reading, and with it every entry, which waits for the router's lock.
Result<std::string> ReadConfiguration(const std::string& path) {
  return ReadSharedFile(FolderName(path), BaseName(path), kMaxConfigurationSize);
}

std::string FileSource(const OutputConfiguration& output, std::string_view entry_source) {
  return ReplaceAll(output.source, "${source}", entry_source);
}

}  // namespace

LogRouter::LogRouter(VelmorSettings settings, Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {
  Activate({.outputs = {{"console", {.kind = OutputKind::kConsole, .layout = Layout::kText}}},
            .rules = {{.outputs = {"console"}}}});
}

Status LogRouter::ReloadConfiguration() {
  const std::lock_guard lock(mutex_);
  path_ = TRY(EnsureLoggingConfig(settings_.conf_directory));
  last_read_text_ = TRY(ReadConfiguration(path_));

  LoggingConfiguration configuration =
      TRY(LoggingConfiguration::Parse(last_read_text_), "invalid {}", path_);
  configuration.OfferLimits(settings_.log_manager_settings);
  Activate(std::move(configuration));
  return {};
}

void LogRouter::WatchConfiguration(const Context& context) {
  RunEvery(context, clock_, kConfigurationWatch, [this] {
    const std::lock_guard lock(mutex_);
    if (configuration_.auto_reload) LoadIfChanged();
  });
}

// The lines of a batch for one file of a file output, or for standard output.
struct LogRouter::Lines {
  const std::string* output_name;
  std::string source;
  Day day;
  std::vector<std::string> lines;
};

void LogRouter::WriteAll(std::span<const LogEntry> entries) {
  const std::lock_guard lock(mutex_);
  std::vector<Lines> gathered;
  for (const LogEntry& entry : entries) {
    for (const Rule& rule : configuration_.rules) {
      if (!rule.Covers(entry.logger) || entry.level < rule.minimum_level) continue;

      for (const std::string& name : rule.outputs) Gather(gathered, name, entry);
      if (rule.final) break;
    }
  }
  for (Lines& lines : gathered) {
    const Status written = WriteOut(lines);
    if (!written) Diagnose(written.error().Wrap("output {}", *lines.output_name));
  }
}

Result<std::string> LogRouter::FileOf(std::string_view logger, std::string_view source,
                                      const Day& day) {
  const std::lock_guard lock(mutex_);
  for (const Rule& rule : configuration_.rules) {
    if (!rule.Covers(logger)) continue;

    for (const std::string& name : rule.outputs) {
      if (!files_.contains(name)) continue;
      return files_.at(name).CurrentPath(FileSource(configuration_.outputs.at(name), source), day);
    }
  }
  return Errorf(kErrNotFound, "no file takes the entries of {}", logger);
}

void LogRouter::LoadIfChanged() {
  const Result<std::string> text = ReadConfiguration(path_);
  if (!text || *text == last_read_text_) return;
  last_read_text_ = *text;

  Result<LoggingConfiguration> configuration = LoggingConfiguration::Parse(*text);
  if (!configuration) return Diagnose(configuration.error().Wrap("invalid {}", path_));
  Activate(std::move(*configuration));
}

void LogRouter::Activate(LoggingConfiguration configuration) {
  configuration_ = std::move(configuration);
  files_.clear();

  const std::string& logs_directory = settings_.log_manager_settings.logs_directory;
  for (const auto& [name, output] : configuration_.outputs) {
    if (output.kind != OutputKind::kFile) continue;
    files_.try_emplace(name, ReplaceAll(output.directory, "${logsDirectory}", logs_directory),
                       output.limits, clock_);
  }
}

// Standard output takes the lines of every console output in one write, as they come.
void LogRouter::Gather(std::vector<Lines>& gathered, const std::string& output_name,
                       const LogEntry& entry) {
  const OutputConfiguration& output = configuration_.outputs.at(output_name);
  const bool is_file = output.kind == OutputKind::kFile;
  std::string source =
      is_file ? FileSource(output, FindParameter(entry.properties, kSourceProperty).value_or(""))
              : "";
  const Day day = is_file ? Day::Of(entry.time) : Day();
  const auto same = [&](const Lines& lines) {
    return is_file ? *lines.output_name == output_name && lines.source == source && lines.day == day
                   : !files_.contains(*lines.output_name);
  };
  auto found = std::ranges::find_if(gathered, same);
  if (found == gathered.end()) {
    found = gathered.insert(found, {&output_name, std::move(source), day, {}});
  }
  found->lines.push_back(RenderEntry(output.layout, entry));
}

Status LogRouter::WriteOut(Lines& lines) {
  if (files_.contains(*lines.output_name)) {
    return files_.at(*lines.output_name).Append(lines.source, lines.day, lines.lines);
  }

  std::string text;
  for (const std::string& line : lines.lines) text.append(line).append("\n");
  if (std::fwrite(text.data(), 1, text.size(), stdout) < text.size() || std::fflush(stdout) != 0) {
    return SystemError("write to standard output", errno);
  }
  return {};
}

void LogRouter::Diagnose(const Error& error) const {
  if (configuration_.diagnostics_file.empty()) return;

  const std::string path =
      CanonicalPath(installation::Path("/opt/loomix"), configuration_.diagnostics_file);
  // The hub's other programs write beside it too. As with the day's files, nothing at its name is
  // written through, and a pipe there cannot hold this, and with it every entry behind the lock.
  Result<File> file = SharedFile::Append(FolderName(path), BaseName(path));
  // There is nowhere left to report that this fails too.
  if (!file) return;
  if (const Result<FileInfo> info = file->Stat(); info && info->size > kMaxDiagnosticsSize) {
    file->Truncate(0).Ignore();
  }
  // The error may quote a sender's names.
  file->Write(fmt::format("{} {}\n", clock_.Now(), EscapeControls(error.Text()))).Ignore();
}

}  // namespace velmor::logs
