// For tests of routes and of clients: calling a handler without a socket, and a real server.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http/server.h"
#include "net/stream.h"

namespace velmor::http {

struct TestRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  Headers headers;
  Context context;  // Ending it is the client leaving.
};

struct TestReply {
  int status = 0;
  Headers headers;
  std::string body;
  bool broken_off = false;  // A streamed body failed after it had begun.
};

// Calls `handler` as a server would, streamed bodies and work after the reply included.
TestReply Call(const Handler& handler, TestRequest request);
TestReply Call(const Handler& handler, std::string method, std::string target,
               std::string body = {});

// Reads one reply, or one interim reply, from a connection.
TestReply ReadReply(BufferedReader& input, bool head_only = false);

// A server on a free loopback port.
class TestServer {
 public:
  enum Security { kPlain, kTls };

  explicit TestServer(Handler handler, Security security = kPlain, ServerOptions options = {});

  uint16_t Port() const { return port_; }

  // "127.0.0.1:<port>", and the URL of `target` there.
  std::string Address() const;
  std::string Url(std::string_view target = {}) const;

  // What every TLS test server presents: self-signed, for localhost, 127.0.0.1 and ::1.
  static const net::KeyPair& Identity();
  static net::TlsContext ClientTls();

  // A new connection, with the handshake done, whose reads and writes fail after half a minute.
  std::unique_ptr<net::Stream> Connect() const;

  // Writes `bytes` to a new connection, and gives all that comes back until the server closes it.
  std::string Exchange(std::string_view bytes) const;

  Server& GetServer() { return server_; }

 private:
  Security security_;
  Server server_;
  uint16_t port_;
};

// One connection to a test server, for tests that spell their requests out.
struct TestClient {
  explicit TestClient(const TestServer& server) : stream(server.Connect()), input(*stream) {}

  void Send(std::string_view bytes) const;
  TestReply Receive() { return ReadReply(input); }

  // Reads until `text` has come.
  void Await(std::string_view text);

  std::unique_ptr<net::Stream> stream;
  BufferedReader input;
};

}  // namespace velmor::http
