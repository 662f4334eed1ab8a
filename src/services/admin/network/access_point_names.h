// The access-point names (APNs) with which the hub's LTE modem connects. The modem tool's
// "eg25gctl.json" lists them all under "apn list"; each also has a file of its own. The hub image
// ships the carriers' APNs for the country in force, which cannot be changed or deleted; those that
// users add are written to a folder of their own, so that they never join the preinstalled ones.
// Two names denote one APN when they agree with blanks removed and in upper case.

#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/admin/network/settings.h"
#include "value/record.h"

namespace velmor::admin {

inline constexpr ErrorKind kErrCannotModifyPreinstalledAPN{"cannot modify preinstalled APN"};

struct APN {
  // The name that users see, and the APN's identity.
  std::string name;
  // The access-point name given to the network.
  std::string host;
  std::string username;
  std::string password;
  // Passed on to the modem as given.
  std::string auth;
  // Set in replies only; never written to a file.
  std::optional<bool> preinstalled;

  static constexpr auto kFields =
      Fields(Field("apn name", &APN::name), Field("apn", &APN::host),
             Field("usrname", &APN::username), Field("password", &APN::password),
             Field("auth", &APN::auth), Field("preinstalled", &APN::preinstalled).OmitEmpty());

  bool IsPreinstalled() const { return preinstalled.value_or(false); }
  // The name without blanks, upper-cased, and ".json".
  std::string Filename() const { return FilenameOf(name); }
  static std::string FilenameOf(std::string_view name);
};

struct APNConf {
  std::vector<APN> apns;
  static constexpr auto kFields = Fields(Field("apn list", &APNConf::apns));
};

// Thread-safe. Each change holds the list file from its read to its write, so that changes at
// once take turns and none is lost.
class AccessPointNames {
 public:
  // The preinstalled APNs lie in "APN/COUNTRY" of the modem's folder, or in "APN" itself while the
  // country is unknown.
  AccessPointNames(NetworkPlaces places, std::string_view country);

  // The list, the preinstalled ones marked. Fails when "eg25gctl.json" cannot be read or decoded.
  Result<APNConf> ParseAPNConfFile();

  // The APN of that name, if any.
  Result<std::optional<APN>> GetLTEAPN(std::string_view name);

  // Replaces every APN of the record's name in place, or adds it at the end, and writes its own
  // file. Fails with kErrCannotModifyPreinstalledAPN, writing nothing, for a preinstalled one.
  Status UpdateLTEAPN(APN record);

  // Removes the first APN of that name and its own file; nothing of that name is a success.
  // Fails with kErrCannotModifyPreinstalledAPN for a preinstalled one.
  Status DeleteLTEAPN(std::string_view name);

 private:
  // The file names of the preinstalled folder's ".json" entries; read until it names any.
  std::set<std::string> Preinstalled();
  Status WriteList(const std::string& old_text, std::vector<APN> apns);

  NetworkPlaces places_;
  std::string preinstalled_folder_;
  std::mutex mutex_;
  std::set<std::string> preinstalled_;
};

}  // namespace velmor::admin
