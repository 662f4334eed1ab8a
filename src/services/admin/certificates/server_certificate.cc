#include "services/admin/certificates/server_certificate.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "net/tls.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/small_tools.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/folders.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr mode_t kNamesMode = 0644;
constexpr mode_t kCertificateMode = 0644;
constexpr mode_t kPrivateKeyMode = 0600;

constexpr std::string_view kNamesFileName = "certnames.dat";
// Two file names; the bound only keeps whatever else stands there out of memory.
constexpr uint64_t kLargestNamesFile = 64 * 1024;

std::string NamesFile() { return JoinPath(CmConfDir(), kNamesFileName); }

// Every change of the pair holds it, so that none leaves a certificate beside another's key.
Result<KeyedLocks::Held> HoldPair() { return HoldFile(Context(), CoordinatorCertFile()); }

bool BothEmpty(const std::string& certificate, const std::string& key) {
  const Result<FileInfo> certificate_file = Stat(certificate);
  const Result<FileInfo> key_file = Stat(key);
  return certificate_file && key_file && certificate_file->size == 0 && key_file->size == 0;
}

}  // namespace

CertNames LoadNameData() {
  // The service's folder may lie where others write, such as the repository in the hub account's
  // home: a link at the record's name is no record, and leads no write elsewhere.
  const Result<std::string> content =
      ReadSharedFile(CmConfDir(), kNamesFileName, kLargestNamesFile);
  if (!content) return {};
  Result<CertNames> names = json::Decode<CertNames>(*content);
  if (!names) {
    ServiceLog()->Print(fmt::format("fail to parse {}, {}", NamesFile(), names.error()));
    return {};
  }
  return *names;
}

Status SaveNameData(const CertNames& names) {
  const std::string text = TRY(json::Encode(names));
  FileReplacement file = TRY(FileReplacement::BeginBelow(CmConfDir(), kNamesFileName, kNamesMode));
  TRY(file.Write(text));
  return file.Commit();
}

std::string CoordinatorCertFile() { return JoinPath(CoordCertDir(), "coordinator.crt"); }
std::string CoordinatorKeyFile() { return JoinPath(CoordCertDir(), "coordinator.key"); }

Status InstallCoordinatorCertFiles(Reader& certificate, std::string_view certificate_name,
                                   Reader& key, std::string_view key_name) {
  const KeyedLocks::Held held = TRY(HoldPair());
  const std::string staged_certificate = JoinPath(CoordCertDir(), "temp.crt");
  const std::string staged_key = JoinPath(CoordCertDir(), "temp.key");
  TRY(FileCreate(&certificate, staged_certificate));
  // Made anew, so that a key left by an earlier upload does not pass on its mode.
  Remove(staged_key).Ignore();
  TRY(FileCreate(&key, staged_key, kPrivateKeyMode));
  // A pair that does not load would stop HTTPS at the swap and at every later start.
  if (!BothEmpty(staged_certificate, staged_key)) {
    if (const Result<net::KeyPair> pair = net::ReadKeyPair(staged_certificate, staged_key); !pair) {
      Remove(staged_certificate).Ignore();
      Remove(staged_key).Ignore();
      return pair.error().WithKind(kErrUnusablePair);
    }
  }
  // Should the key not follow, the certificate that belongs to the installed key goes back.
  const Result<std::string> previous_certificate =
      ReadFile(CoordinatorCertFile(), net::kLargestPemFile);
  TRY(Rename(staged_certificate, CoordinatorCertFile()));
  if (Status renamed = Rename(staged_key, CoordinatorKeyFile()); !renamed) {
    if (previous_certificate) {
      ReplaceFile(CoordinatorCertFile(), *previous_certificate, kCertificateMode).Ignore();
    }
    Remove(staged_key).Ignore();
    return renamed;
  }
  if (const Status saved = SaveNameData(
          {.cert_name = std::string(certificate_name), .key_name = std::string(key_name)});
      !saved) {
    ServiceLog()->Print(fmt::format("fail to save {}, {}", NamesFile(), saved.error()));
  }
  return {};
}

Status SaveServerPair(std::string_view chain, std::string_view key) {
  const KeyedLocks::Held held = TRY(HoldPair());
  if (const Status loads = net::CheckKeyPair({std::string(chain), std::string(key)}); !loads) {
    return loads.error().Wrap("failed to save certificate").WithKind(kErrUnusablePair);
  }
  const Result<std::string> previous_certificate =
      ReadFile(CoordinatorCertFile(), net::kLargestPemFile);
  TRY(ReplaceFile(CoordinatorCertFile(), chain, kCertificateMode), "failed to save certificate");
  if (const Status saved = ReplaceFile(CoordinatorKeyFile(), key, kPrivateKeyMode); !saved) {
    // Without a certificate before, none is left, and a start lays the shipped pair down.
    if (previous_certificate) {
      ReplaceFile(CoordinatorCertFile(), *previous_certificate, kCertificateMode).Ignore();
    } else {
      Remove(CoordinatorCertFile()).Ignore();
    }
    return saved.error().Wrap("failed to save private key");
  }
  ServiceLog()->Print(fmt::format("Certificate saved to {}\n", CoordinatorCertFile()));
  ServiceLog()->Print(fmt::format("Private key saved to {}\n", CoordinatorKeyFile()));
  return {};
}

Status RevokeCoordinatorCertFiles() {
  // Waiting for the pair cannot fail: the context never ends.
  const Result<KeyedLocks::Held> held = HoldPair();
  const std::string folder = CoordCertDir();
  for (const std::string_view name :
       {"coordinator.crt", "coordinator.key", "coordinator_backup.crt", "coordinator_backup.key"}) {
    Remove(JoinPath(folder, name)).Ignore();
  }
  if (const Status cleared = SaveNameData({}); !cleared) {
    ServiceLog()->Print(fmt::format("fail to save {}, {}", NamesFile(), cleared.error()));
  }
  return {};
}

Status LayDownShippedPair(const std::string& certificate_file, const std::string& key_file) {
  if (PathExists(certificate_file) && PathExists(key_file)) return {};
  TRY(MakeStoreFolder(FolderName(certificate_file)));
  TRY(MakeStoreFolder(FolderName(key_file)));
  std::string shipped = GetEnvironment("SSL_CERT_BUNDLED");
  if (shipped.empty()) shipped = installation::Path("/opt/loomix/bundled/cert");
  const std::string shipped_certificate = TRY(ReadFile(JoinPath(shipped, "coordinator.crt")));
  const std::string shipped_key = TRY(ReadFile(JoinPath(shipped, "coordinator.key")));
  TRY(ReplaceFile(certificate_file, shipped_certificate, kCertificateMode));
  TRY(ReplaceFile(key_file, shipped_key, kPrivateKeyMode));
  return {};
}

CoordinatorSsl GetCoordinatorSSL() {
  const bool exists = PathExists(CoordinatorCertFile()) && PathExists(CoordinatorKeyFile());
  return {.enabled = !BothEmpty(CoordinatorCertFile(), CoordinatorKeyFile()), .exists = exists};
}

}  // namespace velmor::admin
