/*
 * Sets up a throwaway installation: points LOOMIX_ROOT at a temporary folder, then writes secrets
 * and a certificate there. The target paths come from the same functions that readers use, so the
 * variable must be set before the first of them is called.
 */
#include "platform/installation/installation_testing.h"

#include "base/crypto/cipher.h"
#include "base/encoding.h"
#include "base/path.h"
#include "base/random.h"
#include "net/http/server_testing.h"
#include "platform/installation/paths.h"
#include "support/expect.h"

namespace velmor::installation {
namespace {

void Install(const std::string& path, std::string_view content) {
  MUST(MakeFolders(FolderName(path)));
  MUST(WriteFile(path, content));
}

// Base64 text of a key of full length, as DecodeKey() demands.
std::string NewKey() { return EncodeBase64(RandomBytes(crypto::kKeySize)); }

}  // namespace

// The folder is declared before the variable: it exists when its path is needed, and outlives the
// variable at destruction.
TestInstallation::TestInstallation()
    : folder_(MUST(TemporaryFolder::Create())), root_("LOOMIX_ROOT", folder_.Path()) {
  Install(ConfigPath("secrets/hub.conf"),
          fmt::format("PlatformKey={}\nFallbackSalt=saltofahub\n", NewKey()));
  Install(ConfigPath("secrets/federation.conf"),
          fmt::format("WebLoginKey={}\nStatusSubject=reports\nPushSubject=pushing\n"
                      "NodeSubject=node\nUserCertificateSubject=usercert\n",
                      NewKey()));
  Install(CertificateFile(), http::TestServer::Identity().certificate);
  Install(CertificateKeyFile(), http::TestServer::Identity().key);
}

}  // namespace velmor::installation
