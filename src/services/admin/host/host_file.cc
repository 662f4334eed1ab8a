#include "services/admin/host/host_file.h"

#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "base/text.h"

namespace velmor::admin {
namespace {

// Writes `lines` to a new private file beside `path` and renames it over `path`.
Status Replace(std::string_view path, std::string_view pattern,
               const std::vector<std::string>& lines) {
  const std::string folder = FolderName(path);
  ScratchFile scratch = TRY(ScratchFile::Create(folder, pattern));
  std::string content;
  for (const std::string& line : lines) content.append(line).push_back('\n');
  TRY(scratch.Get().Write(content));
  TRY(scratch.Get().Sync());
  TRY(scratch.RenameTo(path));
  return SyncFolder(folder);
}

}  // namespace

Result<std::vector<std::string>> ReadHostLines(std::string_view path) {
  File file = TRY(File::Open(path));
  BufferedReader reader(file);
  std::vector<std::string> lines;
  while (true) {
    // Room for the line feed and a carriage return before it.
    std::string line = TRY(reader.ReadLine(kHostLineLimit + 2), "read {}", path);
    if (line.empty()) return lines;
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kHostLineLimit) {
      return Errorf(kErrTooLarge, "read {}: a line is longer than {} bytes", path, kHostLineLimit);
    }
    lines.push_back(std::move(line));
  }
}

Status RewriteHostFile(std::string_view path, std::string_view pattern, const LineEdit& edit) {
  std::vector<std::string> lines = TRY(ReadHostLines(path));
  if (!TRY(edit(lines))) return {};
  return Replace(path, pattern, lines);
}

Status WriteHostFile(std::string_view path, std::string_view pattern,
                     const std::vector<std::string>& lines) {
  return Replace(path, pattern, lines);
}

namespace {

// The key of a settings line, and where its value begins; none for lines that hold no setting.
std::optional<SettingLine> ParseSettingLine(std::string_view line, SettingSeparator separator) {
  const std::string_view trimmed = TrimSpace(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  size_t end = std::string_view::npos;
  if (separator == SettingSeparator::kEquals) {
    end = trimmed.find('=');
  } else {
    for (size_t i = 0; i < trimmed.size() && end == std::string_view::npos; ++i) {
      if (IsAsciiSpace(trimmed[i])) end = i;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  const size_t value_start = separator == SettingSeparator::kEquals ? end + 1 : end;
  return SettingLine{std::string(TrimSpace(trimmed.substr(0, end))),
                     std::string(TrimSpace(trimmed.substr(value_start)))};
}

}  // namespace

std::vector<SettingLine> ParseSettingLines(std::string_view text, SettingSeparator separator) {
  std::vector<SettingLine> settings;
  for (const std::string& line : Split(text, "\n")) {
    if (std::optional<SettingLine> setting = ParseSettingLine(line, separator)) {
      settings.push_back(std::move(*setting));
    }
  }
  return settings;
}

std::optional<std::string> FindSetting(const std::vector<SettingLine>& settings,
                                       std::string_view key) {
  std::optional<std::string> found;
  for (const SettingLine& setting : settings) {
    if (setting.key == key) found = setting.value;
  }
  return found;
}

bool SetSettingLine(std::vector<std::string>& lines, std::string_view key, std::string_view value,
                    SettingSeparator separator) {
  const std::string wanted =
      fmt::format("{}{}{}", key, separator == SettingSeparator::kEquals ? "=" : " ", value);
  bool changed = false;
  bool seen = false;
  std::vector<std::string> kept;
  kept.reserve(lines.size() + 1);
  for (std::string& line : lines) {
    const std::optional<SettingLine> setting = ParseSettingLine(line, separator);
    if (!setting || setting->key != key) {
      kept.push_back(std::move(line));
    } else if (!seen) {
      seen = true;
      changed = changed || line != wanted;
      kept.push_back(wanted);
    } else {
      changed = true;
    }
  }
  if (!seen) {
    kept.push_back(wanted);
    changed = true;
  }
  lines = std::move(kept);
  return changed;
}

}  // namespace velmor::admin
