/*
 * Builds signed certificate requests and reads the expiry time of certificates, both in DER. A
 * request is filled with its common name, public key and alternative DNS names, then signed and
 * encoded. Owning handles free the OpenSSL objects on early returns as well as at the end.
 */
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "base/crypto/openssl.h"
#include "base/crypto/private_key.h"
#include "base/handle.h"

namespace velmor::crypto {
namespace {

using Names = Handle<GENERAL_NAMES, GENERAL_NAMES_free>;

// The names are put in one by one, never through a configuration text, so that a name cannot
// bring in further entries.
Result<Names> DnsNames(const std::vector<std::string>& dns_names) {
  Names names(sk_GENERAL_NAME_new_null());
  if (!names) return LibraryError();
  for (const std::string& dns_name : dns_names) {
    Handle<ASN1_IA5STRING, ASN1_IA5STRING_free> text(ASN1_IA5STRING_new());
    if (!text ||
        ASN1_STRING_set(text.get(), dns_name.data(), static_cast<int>(dns_name.size())) != 1) {
      return LibraryError();
    }
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) return LibraryError();
    // `name` takes over the text here, and the push hands `name` to the stack. Until the push
    // succeeds nothing else owns it, so the failure path frees it, and the text with it.
    GENERAL_NAME_set0_value(name, GEN_DNS, text.release());
    if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
      GENERAL_NAME_free(name);
      return LibraryError();
    }
  }
  return names;
}

Status AddAlternativeNames(X509_REQ* request, const std::vector<std::string>& dns_names) {
  // Without names the request carries no extension rather than an empty one.
  if (dns_names.empty()) return {};
  const Names names = TRY(DnsNames(dns_names));
  const auto free_extensions = [](STACK_OF(X509_EXTENSION) * extensions) {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  };
  STACK_OF(X509_EXTENSION)* made = nullptr;
  const int added =
      X509V3_add1_i2d(&made, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT);
  // Owned before `added` is tested, so whatever was made is freed on failure too.
  const std::unique_ptr<STACK_OF(X509_EXTENSION), decltype(free_extensions)> extensions(
      made, free_extensions);
  if (added != 1) return LibraryError();
  return Check(X509_REQ_add_extensions(request, extensions.get()));
}

}  // namespace

Result<std::string> PrivateKey::CertificateRequest(
    std::string_view common_name, const std::vector<std::string>& dns_names) const {
  const Handle<X509_REQ, X509_REQ_free> request(X509_REQ_new());
  if (!request) return LibraryError();
  TRY(Check(X509_REQ_set_version(request.get(), X509_REQ_VERSION_1)));
  TRY(Check(X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request.get()), "CN",
                                       MBSTRING_UTF8, Bytes(common_name),
                                       static_cast<int>(common_name.size()), -1, 0)));
  TRY(Check(X509_REQ_set_pubkey(request.get(), key_.get())));
  TRY(AddAlternativeNames(request.get(), dns_names));
  // Signed last, because the signature covers the fields set above. The result is the length of
  // the signature, so success is a positive number and not just 1.
  if (X509_REQ_sign(request.get(), key_.get(), EVP_sha256()) <= 0) return LibraryError();

  // Without a buffer this only measures. The second call writes and moves `next` past the end, so
  // it gets a pointer of its own.
  const int size = i2d_X509_REQ(request.get(), nullptr);
  if (size <= 0) return LibraryError();
  std::string der(size, '\0');
  unsigned char* next = MutableBytes(der);
  i2d_X509_REQ(request.get(), &next);
  return der;
}

Result<Time> CertificateNotAfter(std::string_view der) {
  const unsigned char* next = Bytes(der);
  const Handle<X509, X509_free> certificate(
      d2i_X509(nullptr, &next, static_cast<long>(der.size())));
  if (!certificate) return LibraryError();
  std::tm moment{};
  TRY(Check(ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &moment)));
  // The broken-down time is in UTC, hence timegm(); mktime() would read it in the host's local
  // zone.
  return Time::FromUnix(timegm(&moment));
}

}  // namespace velmor::crypto
