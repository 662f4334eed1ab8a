// An SMTP client. One object is one connection, for one thread at a time.
//
//   smtp::Client client = TRY(smtp::Client::Connect(context, {.host = host, .port = 587}));
//   TRY(client.Send(message));
//   TRY(client.Quit());
//
// A server's refusal is an error that reads "550 no such user". Every wait ends with the context,
// and when the server has been silent for two minutes.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/smtp/authentication.h"
#include "net/smtp/message.h"
#include "net/stream.h"

namespace velmor::smtp {

// Marks the failure of a mail that the server had hung up on before it began, so that it may safely
// be sent again on a new connection.
inline constexpr ErrorKind kErrHungUp{"server closed the connection"};

struct ClientOptions {
  std::string host;
  int64_t port = 0;
  Duration connect_timeout = 30s;

  // TLS from the first byte. Otherwise it starts if the server offers that, and never falls back.
  // Either way the server's certificate must lead to the system's roots.
  bool implicit_tls = false;

  // Without one, or when the server offers no login, there is none.
  Authenticator authenticator;
};

class Client {
 public:
  // Connects, greets, secures the connection and logs in.
  static Result<Client> Connect(const Context& context, const ClientOptions& options);

  // Succeeds once the server has taken the mail for all its recipients. After a failure nothing is
  // delivered, and the connection is of no more use.
  Status Send(const Message& message);

  // Takes leave. Destroying the client just closes the connection.
  Status Quit();

 private:
  struct Reply {
    Error Refusal() const;

    int code = 0;
    std::vector<std::string> lines;
  };

  explicit Client(std::unique_ptr<net::Stream> stream);

  Status Greet();
  Status StartTls(const std::string& host);
  Status Authenticate(const ClientOptions& options);
  Status SendEnvelope(const Message& message);

  Result<Reply> ReadReply();
  Result<Reply> Ask(std::string_view command);

  // Fails unless the reply's code is from `lowest` to `highest`.
  static Status Expect(const Result<Reply>& reply, int lowest, int highest = 0);

  std::unique_ptr<net::Stream> stream_;
  std::unique_ptr<BufferedReader> input_;
  std::map<std::string, std::string> extensions_;  // Keyword, then its parameters.
};

}  // namespace velmor::smtp
