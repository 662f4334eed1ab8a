// The TLS state of one connection. Private to this folder.

#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "base/handle.h"
#include "net/socket.h"
#include "net/tls.h"

namespace velmor::net {

// Describes, and clears, the failure that OpenSSL has recorded for this thread.
Error TlsError();

// No call blocks, and any thread may make it. The socket stays the caller's.
class TlsSession {
 public:
  static Result<std::unique_ptr<TlsSession>> ForClient(const TlsContext& tls, int socket,
                                                       std::string_view server_name);
  static Result<std::unique_ptr<TlsSession>> ForServer(const TlsContext& tls, int socket);

  explicit TlsSession(int socket) : socket_(socket) {}

  Result<Progress> Handshake();
  Result<Progress> Read(std::span<char> buffer);
  Result<Progress> Write(std::string_view data);

  // Whether bytes have left the socket that Read() has not yet given.
  bool HasPending();

  // Announces the end of what is written, if the socket has room for that.
  void NotifyClose();

 private:
  static Result<std::unique_ptr<TlsSession>> Make(const TlsContext& tls, int socket);
  static const BIO_METHOD* SocketMethod();
  static int Receive(BIO* bio, char* buffer, int size);
  static int Send(BIO* bio, const char* data, int size);
  static long Control(BIO* bio, int command, long number, void* pointer);

  Result<Progress> Outcome(int code, size_t count, std::string_view operation);

  const int socket_;
  std::mutex mutex_;
  Handle<SSL, SSL_free> ssl_;
  bool at_end_ = false;
  int socket_error_ = 0;
  std::optional<Error> failure_;  // OpenSSL must not be called again after one.
};

}  // namespace velmor::net
