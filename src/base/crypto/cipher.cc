#include "base/crypto/cipher.h"

#include <climits>

#include "base/crypto/openssl.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/handle.h"
#include "base/random.h"

namespace velmor::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kAuthenticationFailed = "cipher: message authentication failed";

using CipherState = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

Result<const EVP_CIPHER*> Aes(std::string_view key, std::string_view mode) {
  const EVP_CIPHER* cipher =
      EVP_get_cipherbyname(fmt::format("aes-{}-{}", key.size() * CHAR_BIT, mode).c_str());
  if (cipher == nullptr) return Errorf("aes: invalid key size {}", key.size());
  return cipher;
}

Result<CipherState> Begin(const EVP_CIPHER* cipher, Direction direction, std::string_view key,
                          std::string_view vector) {
  CipherState state(EVP_CIPHER_CTX_new());
  const int encrypt = static_cast<int>(direction);
  TRY(Check(EVP_CipherInit_ex(state.get(), cipher, nullptr, nullptr, nullptr, encrypt)));

  const int vector_size = static_cast<int>(vector.size());
  if (EVP_CIPHER_get_mode(cipher) == EVP_CIPH_GCM_MODE) {
    TRY(Check(EVP_CIPHER_CTX_ctrl(state.get(), EVP_CTRL_AEAD_SET_IVLEN, vector_size, nullptr)));
  } else if (vector_size != EVP_CIPHER_get_iv_length(cipher)) {
    return Error("cipher: IV length must equal block size");
  }

  TRY(Check(EVP_CipherInit_ex(state.get(), nullptr, nullptr, Bytes(key), Bytes(vector), encrypt)));
  return state;
}

Result<std::string> Run(const CipherState& state, std::string_view input) {
  if (input.size() > INT_MAX - kBlockSize) return kErrTooLarge;

  std::string output(input.size() + kBlockSize, '\0');
  int body = 0;
  int tail = 0;
  TRY(Check(EVP_CipherUpdate(state.get(), MutableBytes(output), &body, Bytes(input),
                             static_cast<int>(input.size()))));
  TRY(Check(EVP_CipherFinal_ex(state.get(), MutableBytes(output) + body, &tail)));
  output.resize(body + tail);
  return output;
}

}  // namespace

Result<std::string> RunBlockCipher(const EVP_CIPHER* cipher, Direction direction,
                                   std::string_view key, std::string_view vector,
                                   std::string_view input, bool padded) {
  const CipherState state = TRY(Begin(cipher, direction, key, vector));
  EVP_CIPHER_CTX_set_padding(state.get(), padded ? 1 : 0);
  return Run(state, input);
}

Result<std::string> OpenGcm(std::string_view key, std::string_view nonce, std::string_view sealed,
                            size_t tag_size) {
  const CipherState state = TRY(Begin(TRY(Aes(key, "gcm")), Direction::kDecrypt, key, nonce));
  if (sealed.size() < tag_size) return Error(std::string(kAuthenticationFailed));

  std::string tag(sealed.substr(sealed.size() - tag_size));
  sealed.remove_suffix(tag_size);
  TRY(Check(EVP_CIPHER_CTX_ctrl(state.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_size),
                                tag.data())));
  Result<std::string> plaintext = Run(state, sealed);
  if (!plaintext) return Error(std::string(kAuthenticationFailed));
  return plaintext;
}

Result<std::string> Encrypt(std::string_view plaintext, std::string_view key) {
  const std::string nonce = RandomBytes(kNonceSize);
  const CipherState state = TRY(Begin(TRY(Aes(key, "gcm")), Direction::kEncrypt, key, nonce));
  const std::string ciphertext = TRY(Run(state, plaintext));

  std::string tag(kTagSize, '\0');
  TRY(Check(EVP_CIPHER_CTX_ctrl(state.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag.data())));
  return nonce + ciphertext + tag;
}

Result<std::string> Decrypt(std::string_view encrypted, std::string_view key) {
  if (encrypted.size() < kNonceSize) return Error("invalid encrypted data");
  return OpenGcm(key, encrypted.substr(0, kNonceSize), encrypted.substr(kNonceSize), kTagSize);
}

Result<std::string> EncryptPassword(std::string_view plaintext, std::string_view key) {
  return EncodeBase64(TRY(Encrypt(plaintext, key)));
}

Result<std::string> DecryptPassword(std::string_view encrypted, std::string_view key) {
  return Decrypt(TRY(DecodeBase64(encrypted)), key);
}

Result<std::string> KeyFromFile(std::string_view path) {
  File file = TRY(File::Open(path));
  return ReadExactly(file, kKeySize);
}

Result<std::string> EncryptCbc(std::string_view plaintext, std::string_view key,
                               std::string_view vector, Padding padding) {
  std::string input(plaintext);
  if (padding == Padding::kZeros) {
    input.resize((input.size() + kBlockSize - 1) / kBlockSize * kBlockSize);
  }
  return RunBlockCipher(TRY(Aes(key, "cbc")), Direction::kEncrypt, key, vector, input,
                        padding == Padding::kPkcs7);
}

Result<std::string> DecryptCbc(std::string_view encrypted, std::string_view key,
                               std::string_view vector, Padding padding) {
  std::string plaintext = TRY(RunBlockCipher(TRY(Aes(key, "cbc")), Direction::kDecrypt, key, vector,
                                             encrypted, padding == Padding::kPkcs7));
  while (padding == Padding::kZeros && plaintext.ends_with('\0')) plaintext.pop_back();
  return plaintext;
}

}  // namespace velmor::crypto
