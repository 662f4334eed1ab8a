/*
 * Supplies the default sections of a manager's settings and reads the JSON file over them. The
 * file's own path comes from ConfigFileSettings::FilePath(), so the defaults must be in place
 * before the file is read.
 */
#include "platform/daemon/manager_settings.h"

#include <cstdio>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor {

ListenSettings ListenSettings::For(const installation::Service& service, uint16_t http_port) {
  return {.host = service.Host(),
          .http_port = http_port,
          .https_port = service.Port(),
          .cert_path = installation::CertificateFolder()};
}

std::string ListenSettings::CertificateFile() const {
  return JoinPath(cert_path, installation::kCertificateName);
}

LogSettings LogSettings::For(std::string_view program) {
  return {installation::LogPath(), BaseName(installation::LogFilePattern(program)), "INFO"};
}

std::string LogSettings::FilePath() const { return JoinPath(path, file_name); }

std::string ConfigFileSettings::FilePath() const {
  const std::string environment = GetEnvironment("ENV");
  // With ENV set to "dev", "config%s.json" becomes "config.dev.json"; with ENV unset or empty it
  // becomes "config.json".
  return JoinPath(path, ReplaceAll(file_name, "%s", environment.empty() ? "" : "." + environment));
}

void ReadManagerSettings(const std::string& path, Readable settings, std::string_view error_label) {
  const Result<std::string> content =
      ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile);
  // An unreadable file is passed over without a message, unlike content that fails to parse.
  if (!content) return;
  if (const Status read = json::Read(*content, settings, {.first_value = true}); !read) {
    fmt::print("{}: {}\n", error_label, read.error());
    // Standard output is fully buffered when it is a pipe or a file, so without this the line
    // could stay unseen while the manager runs.
    std::fflush(stdout);
  }
}

}  // namespace velmor
