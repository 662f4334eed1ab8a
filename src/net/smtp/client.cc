/*
 * Speaks SMTP as a client, one command and one reply at a time. Connect() reads the greeting, asks
 * for the extensions, changes to TLS if it is offered and then logs in; the order matters, because
 * the later steps rely on `extensions_` and on the state of the stream. Send() passes the envelope
 * and then the mail, which DataWriter escapes on its way. Ask(), ReadReply() and Expect() carry
 * the exchanges and turn an unwanted code into an error.
 */
#include "net/smtp/client.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/smtp/encoding.h"

namespace velmor::smtp {
namespace {

constexpr Duration kSilenceLimit = 2min;
constexpr size_t kMaxReplySize = 64 * 1024;
constexpr size_t kDataChunkSize = 32 * 1024;
constexpr size_t kCodeLength = 3;
constexpr int kMaxChallenges = 8;

constexpr int kReady = 220;
constexpr int kClosing = 221;
constexpr int kAuthenticated = 235;
constexpr int kDone = 250;
constexpr int kLastOfAccepted = 259;  // A recipient may also be "not local" or "not verified".
constexpr int kChallenge = 334;
constexpr int kStartData = 354;

// The deadline is set anew for each write, so a long mail may take longer in total as long as no
// single chunk stalls.
Status WriteInTime(net::Stream& stream, std::string_view bytes) {
  stream.SetDeadline(DeadlineAfter(kSilenceLimit));
  return stream.Write(bytes);
}

// Takes a mail whose lines end in CR LF, and doubles the dots that begin one.
class DataWriter : public Writer {
 public:
  explicit DataWriter(net::Stream& stream) : stream_(stream) {}

  Status Write(std::string_view data) override {
    for (const char c : data) {
      // A line with a lone dot would end the mail, so ".a" goes out as "..a". `at_line_start_`
      // lasts from one Write() to the next, so it does not matter where the data is split.
      if (at_line_start_ && c == '.') pending_ += '.';
      pending_ += c;
      at_line_start_ = c == '\n';
      if (pending_.size() >= kDataChunkSize) TRY(Flush());
    }
    return {};
  }

  // Only this tells the server that the mail is whole.
  Status Finish() {
    // A mail that does not end its last line gets a line break first, or the dot would not stand
    // alone.
    pending_ += at_line_start_ ? ".\r\n" : "\r\n.\r\n";
    return Flush();
  }

 private:
  Status Flush() { return WriteInTime(stream_, std::exchange(pending_, {})); }

  net::Stream& stream_;
  std::string pending_;
  bool at_line_start_ = true;
};

Result<std::string> AnswerChallenge(const Mechanism& mechanism, std::string_view encoded) {
  const std::string challenge = TRY(DecodeBase64(encoded));
  if (!mechanism.answer) return Errorf("unexpected server challenge: {}", challenge);
  return EncodeBase64(TRY(mechanism.answer(challenge)));
}

}  // namespace

Error Client::Reply::Refusal() const { return Errorf("{} {}", code, Join(lines, "\n")); }

Client::Client(std::unique_ptr<net::Stream> stream)
    : stream_(std::move(stream)), input_(std::make_unique<BufferedReader>(*stream_)) {}

Result<Client> Client::Connect(const Context& context, const ClientOptions& options) {
  net::DialOptions dial{.connect_timeout = options.connect_timeout};
  if (options.implicit_tls) dial.tls = TRY(net::TlsContext::ForClient());
  const std::string address = net::JoinHostPort(options.host, std::to_string(options.port));
  Client client(TRY(net::Dial(context, address, dial)));

  TRY(Expect(client.ReadReply(), kReady));
  TRY(client.Greet());
  // Without STARTTLS on offer the connection stays as it is, and the authenticator learns that
  // from ServerInfo::encrypted.
  if (!options.implicit_tls && client.extensions_.contains("STARTTLS")) {
    TRY(client.StartTls(options.host));
  }
  if (options.authenticator && client.extensions_.contains("AUTH")) {
    TRY(client.Authenticate(options));
  }
  return client;
}

Status Client::Greet() {
  // What was offered before TLS must not outlast it. After the fallback to HELO the map stays
  // empty, so neither TLS nor a login follows.
  extensions_.clear();
  const Reply reply = TRY(Ask("EHLO localhost"));
  if (reply.code != kDone) return Expect(Ask("HELO localhost"), kDone);

  // The first line greets and names no extension. "AUTH PLAIN LOGIN" is stored as "AUTH" with
  // "PLAIN LOGIN", and "STARTTLS" with an empty value.
  for (const std::string& line : std::span(reply.lines).subspan(1)) {
    const Halves extension = Cut(line, " ");
    extensions_[AsciiUpper(extension.before)] = extension.after;
  }
  return {};
}

Status Client::StartTls(const std::string& host) {
  const net::TlsContext tls = TRY(net::TlsContext::ForClient());
  TRY(Expect(Ask("STARTTLS"), kReady));
  TRY(stream_->ConnectTls(tls, host));
  // What arrived ahead in the clear must not pass for the server's own words.
  input_ = std::make_unique<BufferedReader>(*stream_);
  // The server may offer other extensions once encrypted, so they are asked for again.
  return Greet();
}

Status Client::Authenticate(const ClientOptions& options) {
  const ServerInfo server{options.host, stream_->IsSecure(), SplitWords(extensions_["AUTH"])};
  const Mechanism mechanism = TRY(options.authenticator(server));
  const std::string command =
      fmt::format("AUTH {} {}", mechanism.name, EncodeBase64(mechanism.initial_response));

  // Without an initial response the command ends in a blank, which TrimSpace() removes.
  Reply reply = TRY(Ask(TrimSpace(command)));
  // The limit stops a server that never ceases to challenge; the last 334 then fails in Expect().
  for (int round = 0; reply.code == kChallenge && round < kMaxChallenges; ++round) {
    const Result<std::string> response = AnswerChallenge(mechanism, reply.lines.front());
    if (!response) {
      Ask("*").Ignore();  // Cancels the exchange.
      return response.error();
    }
    reply = TRY(Ask(*response));
  }
  return Expect(reply, kAuthenticated);
}

Status Client::Send(const Message& message) {
  TRY(SendEnvelope(message));
  TRY(Expect(Ask("DATA"), kStartData));

  DataWriter data(*stream_);
  TRY(WriteMessage(data, message));
  // If writing fails before this, the closing dot is not sent, and the server does not take a
  // fragment for a whole mail.
  TRY(data.Finish());
  return Expect(ReadReply(), kDone);
}

Status Client::SendEnvelope(const Message& message) {
  std::vector<std::string> recipients;
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const Address& recipient : *list) recipients.push_back(recipient.address);
  }

  const std::string& sender = message.from.address;
  // The parameter is given only if the server knows it and an address needs it.
  const bool is_international =
      extensions_.contains("SMTPUTF8") &&
      (NeedsEncoding(sender) || std::ranges::any_of(recipients, NeedsEncoding));
  const Result<Reply> begun =
      Ask(fmt::format("MAIL FROM:<{}>{}", sender, is_international ? " SMTPUTF8" : ""));
  // A connection that the server closed while it lay idle shows at this first command. The
  // separate kind tells it from a refusal, at a point where no recipient or content has been sent.
  if (begun.Is(kErrEndOfStream) || (!begun && ErrorNumber(begun.error()) != 0)) {
    return begun.error().WithKind(kErrHungUp);
  }
  TRY(Expect(begun, kDone));

  for (const std::string& recipient : recipients) {
    // One refused recipient fails the whole mail, before DATA.
    TRY(Expect(Ask(fmt::format("RCPT TO:<{}>", recipient)), kDone, kLastOfAccepted));
  }
  return {};
}

Status Client::Quit() { return Expect(Ask("QUIT"), kClosing); }

Result<Client::Reply> Client::ReadReply() {
  stream_->SetDeadline(DeadlineAfter(kSilenceLimit));
  Reply reply;
  // The limit holds for all lines of a reply together, so many short ones cannot exceed it either.
  for (size_t room = kMaxReplySize;;) {
    const std::string line = TRY(input_->ReadLine(room));
    if (!line.ends_with('\n')) return kErrEndOfStream;
    room -= line.size();

    std::string_view text = TrimRight(line, "\r\n");
    const std::string_view code = ConsumeWhile(text, IsDigit);
    if (code.size() != kCodeLength) return Errorf("invalid response: {}", Quote(line));
    // "250-SIZE 1000" announces another line and "250 HELP" is the last. The code of the last line
    // is the one that counts.
    const bool goes_on = ConsumePrefix(text, "-");
    reply.code = TRY(ParseInt<int>(code));
    reply.lines.emplace_back(TrimSpace(text));
    if (!goes_on) return reply;
  }
}

Result<Client::Reply> Client::Ask(std::string_view command) {
  // The command must hold no line break of its own; ParseAddress() refuses such addresses.
  TRY(WriteInTime(*stream_, fmt::format("{}\r\n", command)));
  return ReadReply();
}

Status Client::Expect(const Result<Reply>& reply, int lowest, int highest) {
  if (!reply) return reply.error();
  // A `highest` below `lowest` means that `lowest` alone is accepted.
  if (reply->code < lowest || reply->code > std::max(lowest, highest)) return reply->Refusal();
  return {};
}

}  // namespace velmor::smtp
