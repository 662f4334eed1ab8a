// Accepts one known certificate, whatever names and dates it holds. Private to this folder.

#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "base/handle.h"

namespace velmor::http {

class CertificatePin {
 public:
  // The first certificate of `pem` is the known one; a text without any pins nothing.
  CertificatePin(std::string_view pem, std::string host);

  // Makes handshakes accept the known certificate, and any other only if the context's roots vouch
  // for it and it names the host. The pin must outlive those handshakes.
  void ApplyTo(SSL_CTX* context);

 private:
  static int Verify(X509_STORE_CTX* chain, void* self);

  Handle<X509, X509_free> certificate_;
  std::string host_;
};

}  // namespace velmor::http
