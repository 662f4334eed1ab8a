// How the service is set up at its start: from its environment, from "config.json" in its
// certificate folder, and from the certificate files that it prepares there.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "value/record.h"

namespace velmor::admin {

struct CertAuth {
  bool use_external_auth = false;
  static constexpr auto kFields = Fields(Field("UseExternalAuth", &CertAuth::use_external_auth));
};

// "config.json"; the certificate handling also writes the control manager's whole document here.
struct CertConf {
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  CertAuth auth;

  static constexpr auto kFields =
      Fields(Field("httpPort", &CertConf::http_port), Field("httpsPort", &CertConf::https_port),
             Field("Auth", &CertConf::auth));
};

// The file's settings, with 80 and 443 for ports of 0; a document that is valid JSON, however deep,
// is read. A file that is missing is written with the defaults, as well as can be. One that cannot
// be read or is not JSON is left as it is, and gives the default ports with external
// authentication on, so that a broken file never turns that guard off. This never fails.
CertConf LoadCertConf(const std::string& path);
Status SaveCertConf(const std::string& path, const CertConf& conf);

struct StartupSettings {
  std::string version;          // COORDINATOR_VERSION, else the build's.
  std::string production_mode;  // PRODUCTION_MODE.
  std::string ui_folder;        // ANGULAR_UI_PATH, else "Public_cm" in the program folder.
  std::string certificate_folder;
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  std::string certificate_file;  // Both empty when HTTPS is off.
  std::string key_file;
  std::string acme_challenge_folder;
  bool use_external_auth = false;
  bool debug = false;  // The run mode: RESOLAN_MODE "debug", or empty.
  // Lines for the service's log, which is set up after these settings are read.
  std::vector<std::string> notices;
};

// Reads the environment and "config.json", and copies the shipped certificate pair in place when
// either file is missing. Fails when the pair cannot be put in place, or no listener would run.
Result<StartupSettings> PrepareStartup();

}  // namespace velmor::admin
