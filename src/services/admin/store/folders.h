// Where the administration service keeps its databases, files and certificates. Every built-in
// path follows the installation's root; a path from the environment is taken as it is.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// The scratch file (base/scratch_file.h) in which a model package is written before it takes its
// name in the models' folder; those that a killed service left go at its next start.
inline constexpr std::string_view kPackageScratch = "tmp*.work";

// The four file folders of the store.
struct FileFolders {
  std::string files;     // User and organisation files, a folder for each owner.
  std::string models;    // Inference-model packages.
  std::string feedback;  // Feedback files, a folder for each user name.
  std::string kiosk;     // Kiosk wallpapers, one file for each organisation.

  // From FILES_DIR, MODEL_FILES_DIR, FEEDBACK_FILES_DIR and KIOSK_FILES_DIR, or the defaults; makes
  // the folders that are missing, and removes the packages that no running build writes any more.
  // Fails with "fail to create directory, " and the error.
  static Result<FileFolders> Prepare();
};

// SQLITE3_DATABASE_FILEPATH, which names a folder, or the default.
std::string DatabaseFolder();

// SSL_CERT_DIR, or the default: "config.json", the service's certificate and the users' ones.
std::string CertificateFolder();

// The folder of the settings record "resolan.dat".
std::string ServiceDataFolder();

// The folder of the daily log files.
std::string ServiceLogFolder();

// Makes `path` and its parents with mode 0744 unless it can be examined already.
Status MakeStoreFolder(const std::string& path);

}  // namespace velmor::admin
