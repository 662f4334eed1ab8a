/*
 * Keeps the modem tool's JSON list and a separate file for each custom APN. Reads decode the list
 * and mark the entries whose normalised file name occurs in the preinstalled folder. Changes
 * collect the preinstalled names first, then hold the list file from its read through the checks
 * and the edit to the last write. The list is written before the APN's own file is written or
 * removed.
 */
#include "services/admin/network/access_point_names.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/json.h"
#include "value/json_edit.h"

namespace velmor::admin {
namespace {

constexpr mode_t kApnFileMode = 0644;
constexpr std::string_view kListFile = "eg25gctl.json";

// The raw text stays beside the decoded list because WriteList() edits that text, which may have
// members that APNConf has no field for.
struct ListFile {
  std::string text;
  APNConf conf;
};

Result<ListFile> ReadListFile(const std::string& path) {
  ListFile file{.text = TRY(ReadRegularFile(path, kLargestNetworkFile))};
  file.conf = TRY(json::Decode<APNConf>(file.text));
  return file;
}

}  // namespace

std::string APN::FilenameOf(std::string_view name) {
  return utf8::ToUpper(ReplaceAll(name, " ", "")) + ".json";
}

AccessPointNames::AccessPointNames(NetworkPlaces places, std::string_view country)
    : places_(std::move(places)),
      preinstalled_folder_(country.empty() ? JoinPath(places_.modem_folder, "APN")
                                           : JoinPath(places_.modem_folder, "APN", country)) {}

// Upper-cases only the stem, so "sora.json" is kept as "SORA.json" and compares equal to
// APN::Filename(). A missing folder, or one without ".json" entries, leaves the set empty and is
// read again at the next call; once filled, the set is not refreshed.
std::set<std::string> AccessPointNames::Preinstalled() {
  const std::lock_guard lock(mutex_);
  if (preinstalled_.empty()) {
    if (Result<std::vector<FolderEntry>> entries = ListFolder(preinstalled_folder_)) {
      for (const FolderEntry& entry : *entries) {
        std::string_view name = entry.name;
        if (name.ends_with(".json")) {
          name.remove_suffix(5);
          preinstalled_.insert(utf8::ToUpper(name) + ".json");
        }
      }
    }
  }
  return preinstalled_;
}

Result<APNConf> AccessPointNames::ParseAPNConfFile() {
  const std::set<std::string> preinstalled = Preinstalled();
  APNConf conf = TRY(ReadListFile(JoinPath(places_.modem_folder, kListFile))).conf;
  for (APN& apn : conf.apns) {
    // The mark is only set here, never cleared, so an entry that the list file itself marks stays
    // preinstalled without a file in the folder.
    if (preinstalled.contains(apn.Filename())) apn.preinstalled = true;
  }
  return conf;
}

Result<std::optional<APN>> AccessPointNames::GetLTEAPN(std::string_view name) {
  APNConf conf = TRY(ParseAPNConfFile());
  const std::string filename = APN::FilenameOf(name);
  for (APN& apn : conf.apns) {
    if (apn.Filename() == filename) return std::optional<APN>(std::move(apn));
  }
  return std::optional<APN>();
}

// The caller holds the list file and passes the text it read under that hold; older text would
// bring back a list that another change has replaced.
Status AccessPointNames::WriteList(const std::string& old_text, std::vector<APN> apns) {
  // An unset mark is left out of the JSON altogether, because the field is declared OmitEmpty().
  for (APN& apn : apns) apn.preinstalled.reset();
  // The modem tool may keep more in the file than the list; all of that stays as it was.
  const std::string list = TRY(json::Encode(apns));
  const std::string text = TRY(json::SetMember(old_text, {}, "apn list", list));
  return ReplaceFile(JoinPath(places_.modem_folder, kListFile), text, kApnFileMode);
}

Status AccessPointNames::UpdateLTEAPN(APN record) {
  const std::set<std::string> preinstalled = Preinstalled();
  const std::string list_path = JoinPath(places_.modem_folder, kListFile);
  // This hold goes by the file's path, so it also orders changes made through other
  // AccessPointNames objects; mutex_ guards only the cached names of this one.
  const KeyedLocks::Held held = TRY(HoldFile(Context(), list_path));
  ListFile file = TRY(ReadListFile(list_path));
  const std::string filename = record.Filename();
  // A name of the hub image's own is refused even where the list lacks it: once listed it would
  // count as preinstalled, and could be neither changed nor deleted again.
  if (preinstalled.contains(filename)) return kErrCannotModifyPreinstalledAPN;
  record.preinstalled.reset();
  bool replaced = false;
  // The loop does not stop at the first match: "Carrier" and "CARRIER" share one file name, and
  // both entries take the new record.
  for (APN& apn : file.conf.apns) {
    if (apn.Filename() != filename) continue;
    // Catches an entry that only the list marks. Earlier replacements were made in memory, so
    // returning here leaves the file as it was.
    if (apn.IsPreinstalled()) return kErrCannotModifyPreinstalledAPN;
    apn = record;
    replaced = true;
  }
  if (!replaced) file.conf.apns.push_back(record);
  // Encoded before anything is written, so a record that cannot be encoded changes neither file.
  const std::string own = TRY(json::Encode(record));
  TRY(WriteList(file.text, std::move(file.conf.apns)));
  TRY(MakeFolders(places_.custom_apn_folder));
  return ReplaceFile(JoinPath(places_.custom_apn_folder, filename), own, kApnFileMode);
}

Status AccessPointNames::DeleteLTEAPN(std::string_view name) {
  const std::set<std::string> preinstalled = Preinstalled();
  const std::string list_path = JoinPath(places_.modem_folder, kListFile);
  const KeyedLocks::Held held = TRY(HoldFile(Context(), list_path));
  ListFile file = TRY(ReadListFile(list_path));
  const std::string filename = APN::FilenameOf(name);
  std::vector<APN>& apns = file.conf.apns;
  const auto found = std::find_if(apns.begin(), apns.end(),
                                  [&](const APN& apn) { return apn.Filename() == filename; });
  if (found == apns.end()) return {};
  if (found->IsPreinstalled() || preinstalled.contains(filename)) {
    return kErrCannotModifyPreinstalledAPN;
  }
  apns.erase(found);
  // The list goes first: when the APN's own file cannot be removed, the call fails although the
  // entry has already left the list.
  TRY(WriteList(file.text, std::move(apns)));
  return Remove(JoinPath(places_.custom_apn_folder, filename));
}

}  // namespace velmor::admin
