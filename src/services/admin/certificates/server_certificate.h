// The service's own server certificate, kept in the certificate folder: the pair that HTTPS
// serves, the staging files of an upload, and "certnames.dat" in the service's configuration
// folder, the names under which the installed pair was uploaded. A pair of empty files is how
// HTTPS is switched off at the next start.

#pragma once

#include <optional>
#include <string>

#include "base/io.h"
#include "base/result.h"
#include "value/record.h"

namespace velmor::admin {

// Marks an uploaded pair that is neither a certificate with its key nor two empty files.
inline constexpr ErrorKind kErrUnusablePair{"the certificate and key do not form a pair"};

struct CertNames {
  std::optional<std::string> cert_name;
  std::optional<std::string> key_name;

  static constexpr auto kFields = Fields(Field("certName", &CertNames::cert_name).OmitEmpty(),
                                         Field("keyName", &CertNames::key_name).OmitEmpty());
};

// The names of "certnames.dat"; none when it is missing or unreadable, and when it does not parse,
// which is logged.
CertNames LoadNameData();
Status SaveNameData(const CertNames& names);

// "coordinator.crt" and "coordinator.key" of the certificate folder.
std::string CoordinatorCertFile();
std::string CoordinatorKeyFile();

// Stages the upload as "temp.crt" and "temp.key" (the key with mode 0600) and checks that the two
// load as a certificate and its key, or are both empty; then renames them over the pair and
// remembers the names. A pair that is neither fails with kErrUnusablePair and leaves the installed
// pair as it was; so does, as far as it can, a key that cannot be renamed after its certificate.
// Takes turns with every other change of the pair in this process.
Status InstallCoordinatorCertFiles(Reader& certificate, std::string_view certificate_name,
                                   Reader& key, std::string_view key_name);

// Writes an issued chain (mode 0644) and then its key (mode 0600) over the server pair, once they
// are checked to load as a pair: one that does not fails with kErrUnusablePair and writes nothing.
// Fails with
// "failed to save certificate" or "failed to save private key" around the cause; when the key
// cannot be written, the certificate that belongs to the installed key is put back as far as it
// can be, or removed when there was none, so the files never hold a certificate beside another's
// key. Logs the two paths once
// saved. Takes turns with every other change of the pair in this process.
Status SaveServerPair(std::string_view chain, std::string_view key);

// Removes the server pair and its backup, and empties the upload names ("{}"). A file that cannot
// be removed is passed over, so this never fails. Takes turns with every other change of the
// pair in this process.
Status RevokeCoordinatorCertFiles();

// Copies the shipped pair to these files when either is missing, making their folder when it is
// absent; the key gets mode 0600. Fails when the shipped pair cannot be read or written.
Status LayDownShippedPair(const std::string& certificate_file, const std::string& key_file);

struct CoordinatorSsl {
  bool enabled = true;  // False when both files exist and are empty.
  bool exists = false;  // Both files exist.
};
CoordinatorSsl GetCoordinatorSSL();

}  // namespace velmor::admin
