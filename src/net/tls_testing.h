// Certificates for tests.

#pragma once

#include <string>

#include "net/tls.h"

namespace velmor::net {

struct TestCertificateOptions {
  std::string name = "localhost";
  // In OpenSSL's configuration syntax; an empty text leaves the extension out.
  std::string alternative_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  std::string extended_key_usage;
  bool authority = false;
  const KeyPair* issuer = nullptr;  // Self-signed when null.
};

// A new EC key with a certificate that is valid now.
KeyPair MakeTestCertificate(const TestCertificateOptions& options = {});

}  // namespace velmor::net
