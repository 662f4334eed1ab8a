#include "services/admin/store/key_pairs.h"

#include "base/crypto/private_key.h"
#include "base/encoding.h"
#include "base/environment.h"
#include "base/file.h"
#include "base/file_change.h"
#include "base/process.h"
#include "base/text.h"
#include "base/uuid.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kSubject = "/C=JP/O=Durnhaven Pte. Ltd./CN=velmor.local";
constexpr std::string_view kFingerprintMark = "Fingerprint=";
constexpr int kRsaBits = 2048;
// The work folders of the generations, in the temporary folder.
constexpr std::string_view kWorkFolderPrefix = "keypair-";

Status Run(const Context& context, const KeyPairSettings& settings,
           std::vector<std::string> arguments, std::string input,
           std::initializer_list<std::string_view> made) {
  arguments.insert(arguments.begin(), settings.openssl);
  const ProcessOutput run =
      TRY(CaptureProcess(context, {.arguments = std::move(arguments)}, std::move(input)));
  if (!run.exit.Succeeded()) {
    return Errorf("{}: {}", run.exit.Text(), TrimSpace(run.errors));
  }
  for (const std::string_view path : made) {
    if (!PathExists(path)) return Errorf("stat {}: no such file or directory", path);
  }
  return {};
}

}  // namespace

Status CheckKeyStorePassword(std::string_view name, std::string_view password) {
  TRY(CheckHostPassword(name, password));
  // The program reads a password from its input into a buffer of 1,024 bytes and keeps what fits,
  // so that the store would open with the first 1,023 bytes and not with the password given.
  if (password.size() > kMaxKeyStorePasswordBytes) {
    return Errorf("{} is longer than {} bytes", name, kMaxKeyStorePasswordBytes);
  }
  return {};
}

KeyPairSettings KeyPairSettings::FromEnvironment() {
  KeyPairSettings settings;
  if (const std::optional<std::string> path = FindEnvironment("OPENSSL_PATH")) {
    settings.openssl = *path;
  }
  if (const std::optional<std::string> folder = FindEnvironment("OPENSSL_TEMP_FOLDER")) {
    settings.temporary_folder = *folder;
  }
  return settings;
}

Result<std::optional<HubKeyPair>> GenerateKeyPair(const Context& context,
                                                  const KeyPairSettings& settings,
                                                  std::string_view password, bool fingerprint) {
  if (password.empty()) return std::optional<HubKeyPair>();
  // A store under a shorter password than the one given would open for the wrong one.
  TRY(CheckKeyStorePassword("a key store's password", password));
  // The unencrypted key lies in a folder of mode 0700, not open in the shared temporary folder,
  // and held, so that the next start removes it if this process is killed before it does.
  const TemporaryFolder folder =
      TRY(TemporaryFolder::CreateHeld(kWorkFolderPrefix, settings.temporary_folder));
  const std::string base = folder.Path(Uuid::Random().ToString());
  const std::string request = base + ".csr";
  const std::string key = base + ".privkey";
  const std::string certificate = base + ".ca";
  const std::string store = base + ".pkcs";
  TRY(Run(context, settings,
          {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", std::string(kSubject), "-out",
           request, "-keyout", key},
          {}, {request, key}));
  TRY(Run(context, settings,
          {"x509", "-in", request, "-out", certificate, "-req", "-signkey", key, "-days", "3650"},
          {}, {certificate}));
  std::string certificate_text = TRY(ReadFile(certificate));
  if (certificate_text.empty()) return std::optional<HubKeyPair>();
  TRY(Run(
      context, settings,
      {"pkcs12", "-export", "-inkey", key, "-in", certificate, "-out", store, "-password", "stdin"},
      std::string(password) + "\n", {store}));
  const std::string store_bytes = TRY(ReadFile(store));
  if (store_bytes.empty()) return std::optional<HubKeyPair>();
  HubKeyPair pair{.public_key = std::move(certificate_text), .pkcs12 = EncodeBase64(store_bytes)};
  if (fingerprint) {
    const std::string output = TRY(CommandOutput(
        context,
        {.arguments = {settings.openssl, "x509", "-in", certificate, "-fingerprint", "-noout"}}));
    const size_t mark = output.find(kFingerprintMark);
    if (mark == std::string::npos) return std::optional<HubKeyPair>();
    const std::string digits =
        ReplaceAll(std::string_view(output).substr(mark + kFingerprintMark.size()), ":", "");
    pair.fingerprint = AsciiLower(TrimSpace(digits));
  }
  return std::make_optional(std::move(pair));
}

Status GenerateRSA(const std::string& path) {
  const std::string pem = TRY(TRY(crypto::PrivateKey::GenerateRsa(kRsaBits)).Pkcs1Pem());
  // Written whole beside it first: a key cut short at its name would stand for good, since it is
  // made only while the file is missing.
  return CreateFile(path, pem, kPrivateFileMode);
}

KeyPairGenerator MakeKeyPairGenerator(KeyPairSettings settings) {
  // What a generation that was killed left holds a private key that nothing encrypts.
  if (const Status removed =
          TemporaryFolder::RemoveAbandoned(kWorkFolderPrefix, settings.temporary_folder);
      !removed) {
    ServiceLog()->Print(
        fmt::format("fail to remove what unfinished key generations left, {}", removed.error()));
  }
  return [settings = std::move(settings)](std::string_view password, bool fingerprint) {
    return GenerateKeyPair(Context(), settings, password, fingerprint);
  };
}

}  // namespace velmor::admin
