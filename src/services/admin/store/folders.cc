#include "services/admin/store/folders.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/scratch_file.h"
#include "platform/installation/paths.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

constexpr mode_t kStoreFolderMode = 0744;

std::string FromEnvironment(std::string_view variable, std::string_view built_in) {
  std::string value = GetEnvironment(variable);
  return value.empty() ? installation::Path(built_in) : value;
}

}  // namespace

Status MakeStoreFolder(const std::string& path) {
  if (Stat(path)) return {};
  return MakeFolders(path, kStoreFolderMode);
}

Result<FileFolders> FileFolders::Prepare() {
  FileFolders folders{
      .files = FromEnvironment("FILES_DIR", "/var/opt/coordinator/data"),
      .models = FromEnvironment("MODEL_FILES_DIR", "/var/opt/coordinator/model"),
      .feedback = FromEnvironment("FEEDBACK_FILES_DIR", "/var/opt/coordinator/feedback"),
      .kiosk = FromEnvironment("KIOSK_FILES_DIR", "/var/opt/coordinator/kiosk"),
  };
  for (const std::string* folder :
       {&folders.files, &folders.models, &folders.feedback, &folders.kiosk}) {
    if (const Status made = MakeStoreFolder(*folder); !made) {
      return Errorf("fail to create directory, {}", made.error());
    }
  }
  // A package that a killed build was writing stays unseen, and may be as large as any model.
  if (const Status swept = ScratchFile::RemoveAbandoned(folders.models, kPackageScratch); !swept) {
    ServiceLog()->Print(
        fmt::format("fail to remove the packages of unfinished model builds, {}", swept.error()));
  }
  return folders;
}

std::string DatabaseFolder() {
  return FromEnvironment("SQLITE3_DATABASE_FILEPATH", "/var/opt/coordinator/db");
}

std::string CertificateFolder() {
  return FromEnvironment("SSL_CERT_DIR", "/etc/opt/coordinator/cert");
}

std::string ServiceDataFolder() { return installation::DataPath("resolan"); }

std::string ServiceLogFolder() { return installation::LogPath(); }

}  // namespace velmor::admin
