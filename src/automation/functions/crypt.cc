// URL escaping, digests and base64.

#include "automation/functions/library.h"
#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/text.h"
#include "net/url.h"

namespace velmor::functions {
namespace {

using crypto::Hash;

// The hash is captured by value, since the function returned here outlives this call.
auto DigestWith(Hash hash) {
  return [hash](const Blob& bytes) { return crypto::HexDigest(hash, bytes.data); };
}

// Names are matched exactly and in capitals, so the caller must raise the case first. A spelling
// with a hyphen, such as "SHA-256", is an error.
Result<Hash> FindHash(std::string_view name) {
  if (name == "SHA256") return Hash::kSha256;
  if (name == "SHA1") return Hash::kSha1;
  if (name == "MD5") return Hash::kMd5;
  return Errorf("unsupported algorithm: {} (supported: SHA256, SHA1, MD5)", name);
}

// The digest comes as hexadecimal text unless `raw` is true, which gives its bytes: for SHA256, 64
// characters or 32 bytes.
Result<Value> Hmac(const Blob& data, const Blob& key, const expression::RequiredText& algorithm,
                   std::optional<bool> raw) {
  const Hash hash = TRY(FindHash(AsciiUpper(algorithm.text)));
  std::string digest = crypto::Hmac(hash, key.data, data.data);
  return raw.value_or(false) ? Value(Blob{std::move(digest)}) : Value(EncodeHex(digest));
}

// Only `url_safe` is taken from the form; padding is the caller's choice and is on when absent.
// The single byte "a" gives "YQ==" with it and "YQ" without.
auto EncoderOf(Base64Form form) {
  return [form](const Blob& bytes, std::optional<bool> padded) {
    return EncodeBase64(bytes.data, {.url_safe = form.url_safe, .padded = padded.value_or(true)});
  };
}

// The counterpart of EncoderOf, with the same default for padding, so that a text made with
// default arguments is read back with default arguments. A text that does not decode fails the
// call.
auto DecoderOf(Base64Form form) {
  return [form](const std::string& text, std::optional<bool> padded) -> Result<Blob> {
    std::string bytes =
        TRY(DecodeBase64(text, {.url_safe = form.url_safe, .padded = padded.value_or(true)}));
    return Blob{std::move(bytes)};
  };
}

}  // namespace

expression::FunctionGroup CryptFunctions() {
  return {
      {"URLPathEscape", [](const std::string& text) { return net::EscapeSegment(text); }},
      {"URLPathUnescape", [](const std::string& text) { return net::UnescapePath(text); }},
      {"URLQueryEscape", [](const std::string& text) { return net::EscapeQuery(text); }},
      {"URLQueryUnescape", [](const std::string& text) { return net::UnescapeQuery(text); }},
      {"MD5", DigestWith(Hash::kMd5)},
      {"SHA1", DigestWith(Hash::kSha1)},
      {"SHA256", DigestWith(Hash::kSha256)},
      {"HMAC", Hmac},
      {"BASE64", EncoderOf(kBase64)},
      {"DecodeBASE64", DecoderOf(kBase64)},
      {"BASE64URL", EncoderOf(kBase64Url)},
      {"DecodeBASE64URL", DecoderOf(kBase64Url)},
  };
}

}  // namespace velmor::functions
