#include "services/admin/certificates/client_certificates.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/uuid.h"
#include "services/admin/certificates/marbeck_document.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/small_tools.h"

namespace velmor::admin {
namespace {

// A plain name inside the folder; anything else from outside is refused, never bent back.
Result<std::string> ClientCertPath(std::string_view name) {
  if (!IsPlainName(name)) return Errorf(kErrOutsideFolder, "\"{}\" is no plain file name", name);
  return ConfinePathStrictly(ClientCertDir(), name);
}

}  // namespace

Result<bool> TestClientCertEnabled() { return GetMarbeckSwitch("Client", "UseClientCertificates"); }

Status SetClientCert(bool enabled) {
  return SetMarbeckSwitch("Client", "UseClientCertificates", enabled);
}

Result<std::vector<std::string>> ListClientCertFiles() {
  std::vector<std::string> names;
  Result<std::vector<FolderEntry>> entries = ListFolder(ClientCertDir());
  // Until the first certificate arrives there need be no folder.
  if (!entries && entries.error().Is(kErrNotFound)) return names;
  for (const FolderEntry& entry : TRY(std::move(entries))) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

Status AddClientCertFile(std::string_view name, Reader& content) {
  const std::string target = TRY(ClientCertPath(name));
  TRY(MakeFolders(ClientCertDir()));
  const std::string temporary = JoinPath(ClientCertDir(), Uuid::Random().ToString() + ".TMP");
  TRY(FileCreate(&content, temporary));
  if (const Status renamed = Rename(temporary, target); !renamed) {
    Remove(temporary).Ignore();
    return renamed;
  }
  return {};
}

Status RemoveClientCertFile(std::string_view name) { return Remove(TRY(ClientCertPath(name))); }

Status UpdateUserCert(std::string_view username, bool deleted) {
  const std::string name = std::string(username) + ".cer";
  if (deleted) return RemoveClientCertFile(name);
  if (!IsPlainName(name)) return Errorf(kErrOutsideFolder, "\"{}\" is no plain file name", name);
  // Only a regular file is copied: a pipe there would hold the request and the service's stop, and
  // a device such as /dev/zero would be copied until the disk is full.
  File certificate = TRY(OpenRegularFile(JoinPath(CoordCertDir(), "user", name)));
  return AddClientCertFile(name, certificate);
}

}  // namespace velmor::admin
