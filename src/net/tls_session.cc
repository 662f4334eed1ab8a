/*
 * Runs TLS over a socket through a custom BIO, turning OpenSSL's results into Progress values or
 * errors. Make() ties an SSL object to its session, and the client or server side is set before
 * Handshake(), Read() and Write() drive it. Each of these takes the mutex, clears the thread's
 * error queue, calls OpenSSL and passes the code to Outcome(). Below them, Receive() and Send()
 * record the socket's state in the session, where Outcome() and Control() find it. A call that
 * would block reports the poll event to wait for and has to be repeated.
 */
#include "net/tls_session.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>

#include "base/io.h"

namespace velmor::net {

Error TlsError() {
  // Peeks at the oldest entry of the queue. The reason is null when the queue is empty or the code
  // has no text.
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  ERR_clear_error();
  return Errorf("tls: {}", reason != nullptr ? reason : "unknown failure");
}

Result<std::unique_ptr<TlsSession>> TlsSession::Make(const TlsContext& tls, int socket) {
  auto session = std::make_unique<TlsSession>(socket);
  // The SSL object holds its own reference to the context, so a later ReplaceWith() does not reach
  // this session.
  session->ssl_.reset(SSL_new(tls.Native().get()));
  if (!session->ssl_) return TlsError();
  SSL* ssl = session->ssl_.get();

  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) return TlsError();
  // The BIO keeps a bare pointer, which stays valid because the session lives on the heap and does
  // not move with its unique_ptr.
  BIO_set_data(bio, session.get());
  BIO_set_init(bio, 1);
  // Passing one BIO for both directions hands over its single reference, and SSL_free() releases
  // it.
  SSL_set_bio(ssl, bio, bio);

  // A record's header and content are fetched with one system call.
  SSL_set_read_ahead(ssl, 1);
  // Many peers close without notice; the protocols above know whether their message was whole.
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return session;
}

Result<std::unique_ptr<TlsSession>> TlsSession::ForClient(const TlsContext& tls, int socket,
                                                          std::string_view server_name) {
  // OpenSSL would take an empty name as leave to check none.
  if (server_name.empty() || server_name.find('\0') != std::string_view::npos) {
    return Error("tls: invalid server name");
  }
  auto session = TRY(Make(tls, socket));
  SSL* ssl = session->ssl_.get();
  SSL_set_connect_state(ssl);

  // "example.com." becomes "example.com", since certificates carry names without the final dot. A
  // lone "." is left as it is.
  if (server_name.ends_with('.') && server_name.size() > 1) server_name.remove_suffix(1);
  const std::string name(server_name);
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is compared with the certificate's IP entries and not sent as a server name, as
  // that extension holds DNS names only.
  const bool named =
      IpAddress::Parse(name)
          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1
          : SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str());
  if (!named) return TlsError();
  return session;
}

Result<std::unique_ptr<TlsSession>> TlsSession::ForServer(const TlsContext& tls, int socket) {
  auto session = TRY(Make(tls, socket));
  SSL_set_accept_state(session->ssl_.get());
  return session;
}

Result<Progress> TlsSession::Handshake() {
  const std::lock_guard lock(mutex_);
  ERR_clear_error();
  const int code = SSL_do_handshake(ssl_.get());
  const Progress progress = TRY(Outcome(code, 0, "read"));
  // Success also has a blocked_on of 0, so the code tells it from a peer that closed before the
  // handshake was done.
  if (code != 1 && progress.blocked_on == 0) return kErrEndOfStream;
  return progress;
}

Result<Progress> TlsSession::Read(std::span<char> buffer) {
  const std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  ERR_clear_error();
  size_t count = 0;
  const int code = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &count);
  return Outcome(code, count, "read");
}

Result<Progress> TlsSession::Write(std::string_view data) {
  const std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  ERR_clear_error();
  size_t count = 0;
  const int code = SSL_write_ex(ssl_.get(), data.data(), data.size(), &count);
  const Progress progress = TRY(Outcome(code, count, "write"));
  // A close by the peer arrives from Outcome() as an empty Progress, which a writer would take for
  // zero bytes written.
  if (code != 1 && progress.blocked_on == 0) return SystemError("write", EPIPE);
  return progress;
}

bool TlsSession::HasPending() {
  const std::lock_guard lock(mutex_);
  return SSL_has_pending(ssl_.get()) == 1;
}

void TlsSession::NotifyClose() {
  const std::lock_guard lock(mutex_);
  // Does nothing after a fatal failure or when the notice has already gone out. The shutdown below
  // does not wait for the peer's own notice.
  if (failure_ || (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) != 0) return;
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

// Call with the mutex held, on the same thread and right after the OpenSSL call, as
// SSL_get_error() reads that thread's queue. A Progress without count or blocked_on means the peer
// has ended its side.
Result<Progress> TlsSession::Outcome(int code, size_t count, std::string_view operation) {
  switch (SSL_get_error(ssl_.get(), code)) {
    case SSL_ERROR_NONE:
      return Progress{.count = count};
    case SSL_ERROR_WANT_READ:
      return Progress{.blocked_on = POLLIN};
    case SSL_ERROR_WANT_WRITE:
      return Progress{.blocked_on = POLLOUT};
    case SSL_ERROR_ZERO_RETURN:
      return Progress{};
    case SSL_ERROR_SYSCALL:
      // What the peer sent before it stopped listening, such as its reason, can still be read.
      return SystemError(operation, socket_error_ != 0 ? socket_error_ : ECONNRESET);
    default:
      break;
  }

  failure_ = TlsError();
  const long verdict = SSL_get_verify_result(ssl_.get());
  // A refused certificate is named by its verdict, which says more than the queue's reason.
  // Without verification the verdict may be bad too, but is then not the cause.
  if (verdict != X509_V_OK && SSL_get_verify_mode(ssl_.get()) != SSL_VERIFY_NONE) {
    failure_ =
        Errorf("tls: failed to verify certificate: {}", X509_verify_cert_error_string(verdict));
  }
  return *failure_;
}

// OpenSSL's own socket method would raise SIGPIPE when the peer has gone.
const BIO_METHOD* TlsSession::SocketMethod() {
  static const BIO_METHOD* const kMethod = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream");
    BIO_meth_set_read(method, Receive);
    BIO_meth_set_write(method, Send);
    BIO_meth_set_ctrl(method, Control);
    return method;
  }();
  return kMethod;
}

// Passes no flag against waiting, so the socket must already be non-blocking.
int TlsSession::Receive(BIO* bio, char* buffer, int size) {
  auto& session = *static_cast<TlsSession*>(BIO_get_data(bio));
  const ssize_t count = recv(session.socket_, buffer, size, 0);
  session.socket_error_ = count < 0 ? errno : 0;
  session.at_end_ = count == 0;
  BIO_clear_retry_flags(bio);
  // Without the retry flag OpenSSL would report SSL_ERROR_SYSCALL in place of SSL_ERROR_WANT_READ.
  if (session.socket_error_ == EAGAIN) BIO_set_retry_read(bio);
  return static_cast<int>(count);
}

int TlsSession::Send(BIO* bio, const char* data, int size) {
  auto& session = *static_cast<TlsSession*>(BIO_get_data(bio));
  const ssize_t count = send(session.socket_, data, size, MSG_NOSIGNAL);
  session.socket_error_ = count < 0 ? errno : 0;
  BIO_clear_retry_flags(bio);
  if (session.socket_error_ == EAGAIN) BIO_set_retry_write(bio);
  return static_cast<int>(count);
}

long TlsSession::Control(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  // Tells OpenSSL that recv() returned 0. Together with SSL_OP_IGNORE_UNEXPECTED_EOF, a bare close
  // then counts as an orderly end.
  if (command == BIO_CTRL_EOF) return static_cast<TlsSession*>(BIO_get_data(bio))->at_end_ ? 1 : 0;
  // Nothing is buffered here, but OpenSSL flushes during a handshake and takes 0 for a failure.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace velmor::net
