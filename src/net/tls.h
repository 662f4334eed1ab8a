// What one side of TLS connections presents and trusts. Only TLS 1.2 and later is spoken.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct ssl_ctx_st;

namespace velmor::net {

// PEM texts: a certificate followed by its intermediates, and its unencrypted private key.
struct KeyPair {
  std::string certificate;
  std::string key;
};

// The largest PEM file that is read, far above a system's whole bundle of roots: a file in place of
// a certificate, a key or roots that is larger fails with kErrTooLarge, as "read PATH: too large",
// before it is read, so that a huge or sparse file there can neither fill the memory nor hold a
// program's start.
inline constexpr size_t kLargestPemFile = size_t{8} << 20;

// Reads both files, and checks that they hold a certificate and the key that belongs to it.
Result<KeyPair> ReadKeyPair(const std::string& certificate_file, const std::string& key_file);

// Checks that a server could present the pair: the chain and the key load and the key is the
// leaf's. With `host`, the leaf must also name it (a DNS name, or an address). Fails with the
// reason.
Status CheckKeyPair(const KeyPair& pair, std::string_view host = {});

// The PEM certificates of every file below `folder`, at any depth and under any name. Other content
// and whatever cannot be read is passed over, a file larger than kLargestPemFile too.
std::string ReadCertificateFolder(const std::string& folder);

// The number of well-formed certificates in a PEM text.
size_t CountCertificates(std::string_view pem);

struct TlsClientOptions {
  // The PEM certificates to trust, each a trust anchor even if it is no self-signed authority.
  // Absent means the system's roots; a text without certificates trusts nobody.
  std::optional<std::string> roots;
  // PEM certificates trusted beside the system's roots, when `roots` is absent: a server that leads
  // to either is accepted.
  std::string additional_roots;
  // Presented when the server asks for a certificate.
  std::optional<KeyPair> identity;
  // When false, any server is accepted.
  bool verify = true;
};

struct TlsServerOptions {
  KeyPair identity;
  // When present, a client must show a certificate fit for client authentication that leads either
  // to one of these PEM certificates or to one of the system's roots.
  std::optional<std::string> client_roots;
  // When not empty, the cipher suites of TLS 1.2 in OpenSSL's names, separated by ":". The server
  // takes the first of them that the client offers, whatever the client's order. TLS 1.3 keeps
  // its own suites.
  std::string tls12_ciphers;
};

// A cheap handle; copies refer to the same context. All methods may be called from any thread.
class TlsContext {
 public:
  static Result<TlsContext> ForClient(const TlsClientOptions& options = {});

  // A server's context chooses "http/1.1" when the client offers it by ALPN.
  static Result<TlsContext> ForServer(const TlsServerOptions& options);

  // A client that trusts the certificates of one PEM file. Fails when it holds none.
  static Result<TlsContext> Trusting(const std::string& certificate_file);

  // A server that presents the pair in these files and asks for no client certificate.
  static Result<TlsContext> Presenting(const std::string& certificate_file,
                                       const std::string& key_file);

  // Makes later handshakes of this context and its copies use what `other` presents and trusts.
  // Open connections are not disturbed.
  void ReplaceWith(const TlsContext& other) const;

  // The OpenSSL context, for libraries that make their own connections.
  std::shared_ptr<ssl_ctx_st> Native() const;

 private:
  struct Shared;

  explicit TlsContext(std::shared_ptr<ssl_ctx_st> native);

  std::shared_ptr<Shared> shared_;
};

}  // namespace velmor::net
