#include "devices/serial/app/configuration.h"

#include "base/file.h"
#include "base/path.h"
#include "devices/serial/descriptions/description.h"
#include "platform/installation/paths.h"

namespace velmor::serial {
namespace {

// This runs at every start, so a copy that is up to date is not written again. Failures do not
// matter: whoever needs a file reports its lack. Gives whether `to` was replaced; its folder is
// then still to be synced.
bool CopyIfChanged(const std::string& from, const std::string& to) {
  // What is at `to` may be no file, such as a pipe, which is replaced rather than waited on.
  constexpr size_t kLimit = installation::kLargestSharedSettingsFile;
  const std::optional<std::string> content = ToOptional(ReadRegularFile(from, kLimit));
  if (!content || content == ToOptional(ReadRegularFile(to, kLimit))) return false;
  Result<FileReplacement> replacement = FileReplacement::Begin(to);
  return replacement && replacement->Write(*content) && replacement->CommitWithoutFolderSync();
}

void Install(const std::string& from, const std::string& to) {
  if (CopyIfChanged(from, to)) SyncFolder(FolderName(to)).Ignore();
}

void InstallIfMissing(const std::string& from, const std::string& to) {
  if (!PathExists(to)) Install(from, to);
}

}  // namespace

std::string ShippedPath(std::string_view name) {
  return installation::Path(JoinPath("/usr/local/lib/loomix/tollick", name));
}

std::string SettingsPath(std::string_view name) {
  return installation::ConfigPath(JoinPath("tollick", name));
}

Configuration Configuration::Load() {
  constexpr std::string_view kFile = "config/TrellConfig.json";
  InstallIfMissing(ShippedPath(kFile), SettingsPath(kFile));

  Configuration configuration;
  LoadManagerSettings(configuration.config.file.FilePath(), configuration);
  return configuration;
}

void InstallShippedFiles(const SerialSettings& settings) {
  Install(settings.device_list_from, settings.device_list);
  InstallIfMissing(settings.extended_list_from, settings.extended_list);
  if (!FolderExists(settings.formats_folder)) return;
  // A first start copies some fifty: their folder is synced once, after the last.
  bool copied = false;
  for (const std::string& path : GetSddFiles(settings.formats_from)) {
    copied = CopyIfChanged(path, JoinPath(settings.formats_folder, BaseName(path))) || copied;
  }
  if (copied) SyncFolder(settings.formats_folder).Ignore();
}

}  // namespace velmor::serial
