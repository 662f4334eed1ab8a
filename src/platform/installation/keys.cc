/*
 * Looks up named secrets in the installation's files, and encrypts and decrypts passwords with the
 * keys among them. A request goes to KeptSecret(), which answers from a map shared by the process
 * or has ReadSecret() search the file. Keys then pass through DecodeKey() at each use, since the
 * map holds their text. Failures are not kept, so a later call tries the file again.
 */
#include "platform/installation/keys.h"

#include <map>
#include <mutex>

#include "base/crypto/cipher.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::installation {
namespace {

Result<std::string> ReadSecret(const std::string& path, std::string_view name) {
  // A secrets file is a few lines; a huge one there is refused by its size rather than read.
  const Result<std::string> content = ReadFile(path, kLargestSharedSettingsFile);
  // Not wrapped: callers must not take a missing secret for a missing resource.
  if (!content) return Errorf("failed to read the installation's {}: {}", name, content.error());

  for (const std::string& line : Split(*content, "\n")) {
    // Only the first "=" divides the line, so the padding at the end of a base64 value survives.
    const Halves setting = Cut(line, "=");
    const std::string_view value = TrimSpace(setting.after);
    // An empty value does not end the search: a later line of the same name can still supply one.
    if (TrimSpace(setting.before) == name && !value.empty()) return std::string(value);
  }
  return Errorf("the installation's {} is not set in {}", name, path);
}

Result<std::string> KeptSecret(std::string_view file, std::string_view name) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::string> kept;

  // The full path is part of the key, so a moved root gets its own entries. A file edited after
  // the first read goes unnoticed until the process restarts.
  const std::pair key(ConfigPath(file), std::string(name));
  // Held during the read as well, so threads that ask at once wait for one read instead of each
  // doing their own.
  const std::lock_guard lock(mutex);
  if (const auto found = kept.find(key); found != kept.end()) return found->second;
  const std::string secret = TRY(ReadSecret(key.first, name));
  kept.emplace(key, secret);
  return secret;
}

// Takes the look-up's result as it is, so that a missing secret keeps its own message. Bad base64
// and a wrong length share the one below, which does not show the value.
Result<std::string> DecodeKey(std::string_view name, const Result<std::string>& text) {
  const Result<std::string> key = DecodeBase64(TRY(text));
  if (key && key->size() == crypto::kKeySize) return key;
  return Errorf("the installation's {} is not the base64 text of {} bytes", name, crypto::kKeySize);
}

}  // namespace

Result<std::string> HubSecret(std::string_view name) {
  return KeptSecret("secrets/hub.conf", name);
}

Result<std::string> FederationSecret(std::string_view name) {
  return KeptSecret("secrets/federation.conf", name);
}

Result<std::string> AdminSecret(std::string_view name) {
  return KeptSecret("secrets/admin.conf", name);
}

Result<std::string> PlatformKey() { return DecodeKey("PlatformKey", HubSecret("PlatformKey")); }

Result<std::string> WebLoginKey() {
  return DecodeKey("WebLoginKey", FederationSecret("WebLoginKey"));
}

Result<std::string> EncryptPassword(std::string_view plain) {
  return crypto::EncryptPassword(plain, TRY(PlatformKey()));
}

Result<std::string> DecryptPassword(std::string_view encrypted) {
  return crypto::DecryptPassword(encrypted, TRY(PlatformKey()));
}

// Text made under this key cannot be read with DecryptPassword(), which uses the platform key.
Result<std::string> EncryptWebLoginPassword(std::string_view plain) {
  return crypto::EncryptPassword(plain, TRY(WebLoginKey()));
}

Result<std::string> DecryptWebLoginPassword(std::string_view encrypted) {
  return crypto::DecryptPassword(encrypted, TRY(WebLoginKey()));
}

}  // namespace velmor::installation
