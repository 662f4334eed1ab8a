#include "net/tls_testing.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "base/handle.h"

namespace velmor::net {
namespace {

using Bio = Handle<BIO, BIO_free>;
using Certificate = Handle<X509, X509_free>;
using Key = Handle<EVP_PKEY, EVP_PKEY_free>;

constexpr long kSecondsInDay = 24 * 60 * 60;

Bio ReadFrom(const std::string& text) { return Bio(BIO_new_mem_buf(text.c_str(), -1)); }

std::string TextOf(const Bio& bio) {
  char* data = nullptr;
  const auto size = static_cast<size_t>(BIO_get_mem_data(bio.get(), &data));
  return {data, size};
}

void AddExtension(X509* certificate, int id, const std::string& value) {
  if (value.empty()) return;
  const Handle<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, nullptr, id, value.c_str()));
  X509_add_ext(certificate, extension.get(), -1);
}

void Sign(X509* certificate, const X509* issuer, EVP_PKEY* key) {
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  X509_sign(certificate, key, EVP_sha256());
}

}  // namespace

KeyPair MakeTestCertificate(const TestCertificateOptions& options) {
  static std::atomic<long> serial_number = 0;
  const Key key(EVP_EC_gen("P-256"));
  const Certificate certificate(X509_new());
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), ++serial_number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kSecondsInDay);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kSecondsInDay);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.name.c_str()), -1, -1,
                             0);
  AddExtension(certificate.get(), NID_subject_alt_name, options.alternative_names);
  AddExtension(certificate.get(), NID_ext_key_usage, options.extended_key_usage);
  AddExtension(certificate.get(), NID_basic_constraints,
               options.authority ? "critical,CA:TRUE" : "CA:FALSE");

  if (options.issuer == nullptr) {
    Sign(certificate.get(), certificate.get(), key.get());
  } else {
    const Certificate issuer(
        PEM_read_bio_X509(ReadFrom(options.issuer->certificate).get(), nullptr, nullptr, nullptr));
    const Key issuer_key(
        PEM_read_bio_PrivateKey(ReadFrom(options.issuer->key).get(), nullptr, nullptr, nullptr));
    Sign(certificate.get(), issuer.get(), issuer_key.get());
  }

  const Bio certificate_text(BIO_new(BIO_s_mem()));
  const Bio key_text(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certificate_text.get(), certificate.get());
  PEM_write_bio_PrivateKey(key_text.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {TextOf(certificate_text), TextOf(key_text)};
}

}  // namespace velmor::net
