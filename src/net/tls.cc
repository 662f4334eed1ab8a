/*
 * Builds OpenSSL contexts from PEM text and keeps each behind a handle whose content can be
 * exchanged while in use. ForClient() and ForServer() start from NewContext(), load an identity
 * with Present() and take their roots from Trust() or from the process-wide SystemRoots(). Parsing
 * skips damaged certificates instead of failing, so a caller that needs one has to check for an
 * empty result. Copies of a TlsContext share one mutex and one pointer, which is how ReplaceWith()
 * reaches them all, while Native() hands out a counted reference that outlives an exchange.
 */
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/handle.h"
#include "base/text.h"
#include "net/tls_session.h"

namespace velmor::net {
namespace {

using Certificate = Handle<X509, X509_free>;
using NativeContext = std::shared_ptr<SSL_CTX>;

constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";
constexpr unsigned char kSessionContext[] = "velmor";
// ALPN's wire format: a length byte, here 8, before the 8 characters of "http/1.1". The escape
// ends after "08" because "h" is no hexadecimal digit.
constexpr std::string_view kProtocolList = "\x08http/1.1";

// The BIO reads from the text in place, so the text must outlive it.
Handle<BIO, BIO_free> ReadFrom(std::string_view text) {
  return Handle<BIO, BIO_free>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Keeps OpenSSL from asking at the terminal.
int NoPassPhrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) { return -1; }

// Looks for an end marker first and then back to the nearest begin marker. In "BEGIN, cut short,
// BEGIN, whole, END" this yields the whole block alone, where a search forwards would join it to
// the torn one. The views point into the caller's text.
std::vector<std::string_view> CertificateBlocks(std::string_view pem) {
  std::vector<std::string_view> blocks;
  for (size_t end = 0; (end = pem.find(kCertificateEnd)) != std::string_view::npos;) {
    end += kCertificateEnd.size();
    // Without a begin marker rfind() gives npos, the largest size_t, which fails the comparison
    // too.
    if (const size_t begin = pem.rfind(kCertificateBegin, end); begin < end) {
      blocks.push_back(pem.substr(begin, end - begin));
    }
    // Positions count from the shortened view: an end marker found at 100 is 25 characters long,
    // so 125 characters go, and a later end marker cannot pair with a begin marker before that
    // point.
    pem.remove_prefix(end);
  }
  return blocks;
}

// Block by block, so that a damaged one does not hide those after it.
std::vector<Certificate> ParseCertificates(std::string_view pem) {
  std::vector<Certificate> certificates;
  for (const std::string_view block : CertificateBlocks(pem)) {
    Certificate parsed(PEM_read_bio_X509(ReadFrom(block).get(), nullptr, NoPassPhrase, nullptr));
    if (!parsed) continue;
    // OpenSSL otherwise decodes the extensions at the first check, and the threads that check
    // against the same roots at once read them unlocked while one of them writes.
    X509_check_purpose(parsed.get(), -1, 0);
    certificates.push_back(std::move(parsed));
  }
  // Skipped blocks leave entries in this thread's error queue, which a later TlsError() would
  // report as its own.
  ERR_clear_error();
  return certificates;
}

// Loaded at the first use, and kept for the life of the process.
X509_STORE* SystemRoots() {
  static X509_STORE* const kRoots = [] {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
  }();
  return kRoots;
}

// Adds to the context's own store, so it must not be called once that store is the one of
// SystemRoots(). The store takes its own references, and the parsed certificates can be released
// here.
void Trust(SSL_CTX* context, std::string_view pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // Lets a chain end at any certificate in the store, such as an intermediate or a server's own,
  // and not just at a self-signed one.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  for (const Certificate& certificate : ParseCertificates(pem)) {
    X509_STORE_add_cert(store, certificate.get());
  }
}

// Makes the first certificate that parses the leaf and sends the rest as its chain, so their order
// in the PEM text matters. The key is compared with the leaf before the context is touched, which
// gives a mismatch its own message.
Status Present(SSL_CTX* context, const KeyPair& identity) {
  const std::vector<Certificate> chain = ParseCertificates(identity.certificate);
  if (chain.empty()) return Error("tls: failed to find any PEM data in certificate input");
  const Handle<EVP_PKEY, EVP_PKEY_free> key(
      PEM_read_bio_PrivateKey(ReadFrom(identity.key).get(), nullptr, NoPassPhrase, nullptr));
  const bool matches = key && X509_check_private_key(chain.front().get(), key.get()) == 1;
  // Cleared ahead of both returns below, since their fixed texts do not draw on the queue.
  ERR_clear_error();
  if (!key) return Error("tls: failed to find any PEM data in key input");
  if (!matches) return Error("tls: private key does not match public key");

  if (SSL_CTX_use_certificate(context, chain.front().get()) != 1) return TlsError();
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) return TlsError();
  // Of three certificates, the second and third are added. The chain is not empty here, so
  // subspan(1) is in range. The "add1" call takes its own reference.
  for (const Certificate& intermediate : std::span(chain).subspan(1)) {
    if (SSL_CTX_add1_chain_cert(context, intermediate.get()) != 1) return TlsError();
  }
  return {};
}

Result<NativeContext> NewContext(const SSL_METHOD* method) {
  NativeContext context(SSL_CTX_new(method), SSL_CTX_free);
  if (!context) return TlsError();
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // Without renegotiation a write never has to read, so two threads can share a connection.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  // OpenSSL would otherwise complete a chain that has no intermediates from the trust store, and
  // the roots would change what is presented.
  SSL_CTX_set_mode(context.get(), SSL_MODE_NO_AUTO_CHAIN);
  // What Stream::TryWrite() leaves over is offered again from wherever its caller queued it.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

// Two separate checks, so that no chain is pieced together from both sets of roots.
int VerifyClient(X509_STORE_CTX* own_roots, void* /*data*/) {
  if (X509_verify_cert(own_roots) == 1) return 1;

  // The fresh check knows nothing of the handshake, so it is given the client's leaf and the other
  // certificates sent with it. The "ssl_client" defaults restore the demand for a certificate fit
  // for client authentication.
  const Handle<X509_STORE_CTX, X509_STORE_CTX_free> system_roots(X509_STORE_CTX_new());
  const bool trusted =
      system_roots &&
      X509_STORE_CTX_init(system_roots.get(), SystemRoots(), X509_STORE_CTX_get0_cert(own_roots),
                          X509_STORE_CTX_get0_untrusted(own_roots)) == 1 &&
      X509_STORE_CTX_set_default(system_roots.get(), "ssl_client") == 1 &&
      X509_verify_cert(system_roots.get()) == 1;
  // The first check left its error in this object, from which OpenSSL takes the connection's
  // verify result.
  if (trusted) X509_STORE_CTX_set_error(own_roots, X509_V_OK);
  return trusted ? 1 : 0;
}

// A client that offers "h2" and "http/1.1" gets "http/1.1". One that offers "h2" alone gets no
// answer to ALPN, and the handshake goes on without an agreed protocol.
int ChooseProtocol(SSL* /*ssl*/, const unsigned char** chosen, unsigned char* chosen_size,
                   const unsigned char* offered, unsigned int offered_size, void* /*data*/) {
  const int outcome =
      SSL_select_next_proto(const_cast<unsigned char**>(chosen), chosen_size,
                            reinterpret_cast<const unsigned char*>(kProtocolList.data()),
                            kProtocolList.size(), offered, offered_size);
  return outcome == OPENSSL_NPN_NEGOTIATED ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<KeyPair> ReadKeyPair(const std::string& certificate_file, const std::string& key_file) {
  KeyPair pair;
  pair.certificate = TRY(ReadFile(certificate_file, kLargestPemFile));
  pair.key = TRY(ReadFile(key_file, kLargestPemFile));
  TRY(CheckKeyPair(pair));
  return pair;
}

// Loads the pair into a context that is thrown away, by the same Present() that ForServer() uses,
// so both refuse a pair for the same reasons.
Status CheckKeyPair(const KeyPair& pair, std::string_view host) {
  const NativeContext trial = TRY(NewContext(TLS_method()));
  TRY(Present(trial.get(), pair));
  if (host.empty()) return {};
  X509* leaf = SSL_CTX_get0_certificate(trial.get());
  const std::string name(host);
  // The host is tried as a DNS name and then as an address. Comparing with 1 matters, because both
  // calls can also return negative values for errors.
  const bool named = X509_check_host(leaf, name.data(), name.size(), 0, nullptr) == 1 ||
                     X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
  ERR_clear_error();
  if (!named) return Errorf("tls: the certificate is not for {}", Quote(host));
  return {};
}

std::string ReadCertificateFolder(const std::string& folder) {
  std::string pem;
  // A folder that cannot be listed counts as empty, so the walk goes on with its siblings.
  for (const FolderEntry& entry : ListFolder(folder).value_or(std::vector<FolderEntry>())) {
    if (entry.IsFolder()) {
      pem += ReadCertificateFolder(entry.path);
    } else if (const Result<FileInfo> info = Stat(entry.path); info && info->IsRegular()) {
      const std::string content = ReadFile(entry.path, kLargestPemFile).value_or("");
      // Copies the certificate blocks alone, so a private key in the same file stays out of the
      // result. The line break puts the next begin marker on a line of its own.
      for (const std::string_view block : CertificateBlocks(content)) pem.append(block) += '\n';
    }
  }
  return pem;
}

size_t CountCertificates(std::string_view pem) { return ParseCertificates(pem).size(); }

// The mutex guards the pointer, not the context behind it.
struct TlsContext::Shared {
  std::mutex mutex;
  NativeContext native;
};

TlsContext::TlsContext(NativeContext native) : shared_(std::make_shared<Shared>()) {
  shared_->native = std::move(native);
}

Result<TlsContext> TlsContext::ForClient(const TlsClientOptions& options) {
  NativeContext context = TRY(NewContext(TLS_client_method()));
  if (options.identity) TRY(Present(context.get(), *options.identity));
  if (options.verify) {
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (options.roots) {
      Trust(context.get(), *options.roots);
    } else if (!options.additional_roots.empty()) {
      // A store of this context's own, as the shared one of the system's roots must not grow.
      if (SSL_CTX_set_default_verify_paths(context.get()) != 1) ERR_clear_error();
      Trust(context.get(), options.additional_roots);
    } else {
      // The "set1" call takes a reference of its own, so freeing the context leaves the shared
      // store alive.
      SSL_CTX_set1_cert_store(context.get(), SystemRoots());
    }
  }
  return TlsContext(std::move(context));
}

Result<TlsContext> TlsContext::ForServer(const TlsServerOptions& options) {
  NativeContext context = TRY(NewContext(TLS_server_method()));
  TRY(Present(context.get(), options.identity));
  SSL_CTX_set_alpn_select_cb(context.get(), ChooseProtocol, nullptr);
  // Sessions are resumed by ticket, which needs no cache, but does need a session context.
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_session_id_context(context.get(), kSessionContext, sizeof(kSessionContext));
  SSL_CTX_set_num_tickets(context.get(), 1);

  if (!options.tls12_ciphers.empty()) {
    // OpenSSL ignores unknown names as long as one suite is usable, so this fails when none is
    // left.
    if (SSL_CTX_set_cipher_list(context.get(), options.tls12_ciphers.c_str()) != 1) {
      ERR_clear_error();
      return Errorf("no usable cipher suite in {}", options.tls12_ciphers);
    }
    SSL_CTX_set_options(context.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  // An empty text still demands a certificate: the context's own store then holds nothing, and
  // VerifyClient() falls back on the system's roots.
  if (options.client_roots) {
    Trust(context.get(), *options.client_roots);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(context.get(), VerifyClient, nullptr);
  }
  return TlsContext(std::move(context));
}

Result<TlsContext> TlsContext::Trusting(const std::string& certificate_file) {
  std::string roots = TRY(ReadFile(certificate_file, kLargestPemFile));
  // ForClient() would accept such a text and yield a client that refuses every server.
  if (CountCertificates(roots) == 0) return Errorf("no certificate found in {}", certificate_file);
  return ForClient({.roots = std::move(roots)});
}

Result<TlsContext> TlsContext::Presenting(const std::string& certificate_file,
                                          const std::string& key_file) {
  KeyPair identity = TRY(ReadKeyPair(certificate_file, key_file));
  return ForServer({.identity = std::move(identity)});
}

void TlsContext::ReplaceWith(const TlsContext& other) const {
  // Takes and releases the other mutex before locking this one, so two contexts that replace each
  // other, or one that replaces itself, cannot deadlock. Declared before the lock, the old context
  // is released after the mutex is.
  NativeContext replacement = other.Native();
  const std::lock_guard lock(shared_->mutex);
  shared_->native.swap(replacement);
}

NativeContext TlsContext::Native() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->native;
}

}  // namespace velmor::net
