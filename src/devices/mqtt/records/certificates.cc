/*
 * Turns a request's certificate into a record whose key needs no pass phrase, seals that record as
 * one text under the manager key, and opens it again for subscriptions or, without its secrets,
 * for clients. Accept() and Pack() serve the way in, Unpack() and Show() the way out, all called
 * by the base class; Load() goes to the store by itself.
 */
#include "devices/mqtt/records/certificates.h"

#include "base/crypto/cipher.h"
#include "base/crypto/private_key.h"
#include "base/text.h"
#include "value/convert.h"

namespace velmor::mqtt_manager {
namespace {

constexpr char kRootCa[] = "RootCA";
constexpr char kCertificate[] = "Certificate";
constexpr char kPrivateKey[] = "PrivateKey";
constexpr char kPassword[] = "Password";

}  // namespace

Result<Certificate> Certificates::Load(std::string_view id) const {
  const auto store = TRY(Open(), "failed to open certificate");
  const std::string stored = TRY(store->Read(id), "failed to read certificate {}", Quote(id));
  const Value record = TRY(Unpack(stored));

  Certificate loaded{.certificate = val::String(record[kCertificate]),
                     .private_key = val::String(record[kPrivateKey])};
  // Null leaves root_ca unset, while "" sets it to an empty text.
  if (!record[kRootCa].IsNull()) loaded.root_ca = val::String(record[kRootCa]);
  return loaded;
}

Result<Value> Certificates::Accept(std::string_view id, std::string_view body,
                                   const Parser& parse) const {
  Value record = TRY(Normalize(body, parse), "normalize");
  // Set last, so that an "Id" in the body cannot win over the identifier of the record.
  record.Set("Id", id);
  return record;
}

Result<Value> Certificates::Normalize(std::string_view body, const Parser& parse) const {
  Value record = TRY(ParseObject(body, parse), "failed to unmarshal");

  std::string pass_phrase = val::String(record[kPassword]);
  if (!pass_phrase.empty()) {
    pass_phrase = TRY(crypto::DecryptPassword(pass_phrase, key_), "failed to decrypt");
  }
  // The key is stored without its pass phrase, so the password has no further use and must not
  // reach the store, even when it is empty.
  record.MutableObject().erase(kPassword);

  // With no separate key, the certificate's text is taken to hold the key as well, and is
  // normalized in its place.
  const char* key_holder = val::String(record[kPrivateKey]).empty() ? kCertificate : kPrivateKey;
  const std::string pem = val::String(record[key_holder]);
  record.Set(key_holder, TRY(crypto::NormalizePrivateKey(pem, pass_phrase)));
  return record;
}

Result<std::string> Certificates::Pack(const Value& record) const {
  return crypto::Encrypt(TRY(Collection::Pack(record)), key_);
}

Result<Value> Certificates::Unpack(std::string_view stored) const {
  // A record stored as plain JSON is taken as it is; anything that does not parse as an object is
  // taken to be sealed.
  if (Result<Value> never_sealed = ParseObject(stored)) return never_sealed;

  const std::string plain = TRY(crypto::Decrypt(stored, key_), "failed to decrypt");
  return TRY(ParseObject(plain), "failed to unmarshal certificate");
}

Value Certificates::Show(Value record) const {
  // Normalize() drops the password, but a record that was stored plain may still have one.
  for (const char* secret : {kRootCa, kCertificate, kPrivateKey, kPassword}) {
    record.MutableObject().erase(secret);
  }
  return record;
}

}  // namespace velmor::mqtt_manager
