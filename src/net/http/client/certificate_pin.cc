/*
 * Replaces OpenSSL's chain check for a context: the constructor parses the known certificate,
 * ApplyTo() registers Verify() with `this` as its argument, and handshakes then call Verify().
 */
#include "net/http/client/certificate_pin.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace velmor::http {

CertificatePin::CertificatePin(std::string_view pem, std::string host) : host_(std::move(host)) {
  const Handle<BIO, BIO_free> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  certificate_.reset(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves errors in this thread's queue, where a later SSL call could take them
  // for its own.
  ERR_clear_error();
}

void CertificatePin::ApplyTo(SSL_CTX* context) {
  SSL_CTX_set_cert_verify_callback(context, &Verify, this);
}

int CertificatePin::Verify(X509_STORE_CTX* chain, void* self) {
  const auto& pin = *static_cast<const CertificatePin*>(self);
  const X509* presented = X509_STORE_CTX_get0_cert(chain);
  if (pin.certificate_ && X509_cmp(presented, pin.certificate_.get()) == 0) return 1;

  X509_VERIFY_PARAM* demands = X509_STORE_CTX_get0_param(chain);
  const bool demands_host = X509_VERIFY_PARAM_set1_ip_asc(demands, pin.host_.c_str()) == 1 ||
                            X509_VERIFY_PARAM_set1_host(demands, pin.host_.c_str(), 0) == 1;
  return demands_host && X509_verify_cert(chain) == 1 ? 1 : 0;
}

}  // namespace velmor::http
