// The configuration file of the five managers that read JSON, and the sections that they all have.
// Each manager's own record holds these beside its other sections:
//
//   struct Settings {
//     ListenSettings listen = ListenSettings::For(installation::kVideoManager, 29288);
//     LogSettings log = LogSettings::For("pellory");
//     ConfigFileSettings config{installation::ConfigPath("pellory/conf"), "config%s.json"};
//     static constexpr auto kFields = Fields(Field("Listen", &Settings::listen), ...);
//   };
//
//   LoadManagerSettings(settings.config.FilePath(), settings);

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/installation/services.h"
#include "value/record.h"

namespace velmor {

struct ListenSettings {
  // The service table's host and port, and the platform certificate; plain HTTP is off.
  static ListenSettings For(const installation::Service& service, uint16_t http_port);

  std::string host;  // Empty for every interface.
  bool http_on = false;
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  std::string cert_path;  // The folder of "loomix.crt" and "loomix.key".

  // The platform certificate in `cert_path`: what this manager serves, and what its peers on the
  // hub must present.
  std::string CertificateFile() const;

  static constexpr auto kFields =
      Fields(Field("Host", &ListenSettings::host), Field("HttpOn", &ListenSettings::http_on),
             Field("HttpPort", &ListenSettings::http_port),
             Field("HttpsPort", &ListenSettings::https_port),
             Field("CertPath", &ListenSettings::cert_path));
};

struct LogSettings {
  // A file for each day in the installation's log folder, from the level INFO.
  static LogSettings For(std::string_view program);

  std::string FilePath() const;

  std::string path;
  std::string file_name;
  std::string level;

  static constexpr auto kFields =
      Fields(Field("Path", &LogSettings::path), Field("FileName", &LogSettings::file_name),
             Field("Level", &LogSettings::level));
};

struct ConfigFileSettings {
  // The "%s" of the name becomes "." and the value of the variable ENV, or nothing without one.
  std::string FilePath() const;

  std::string path;
  std::string file_name;

  static constexpr auto kFields = Fields(Field("Path", &ConfigFileSettings::path),
                                         Field("FileName", &ConfigFileSettings::file_name));
};

void ReadManagerSettings(const std::string& path, Readable settings, std::string_view error_label);

// Reads the file over the defaults in `settings`. This never stops a manager from starting: a file
// that cannot be read is passed over, and so are malformed JSON and members of the wrong type, of
// which "<error_label>: <error>" on standard output tells. Other programs may write the folder, so
// the file is read as a SharedFile: a link or a pipe at its name counts as a file that cannot be
// read.
template <typename Settings>
void LoadManagerSettings(const std::string& path, Settings& settings,
                         std::string_view error_label = "JSON error") {
  ReadManagerSettings(path, Readable(&settings), error_label);
}

}  // namespace velmor
