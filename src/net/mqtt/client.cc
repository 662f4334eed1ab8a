/*
 * Runs an MQTT client over connections that come and go while one Session lasts as long as the
 * client. Each attempt to connect builds a new Connection on that session, which is how
 * unacknowledged messages survive a loss. Connect, Subscribe and Publish run inside Limited, which
 * applies the time-out of the options and sorts out whose limit ended. Disconnect destroys the
 * connection, and comes before each new one.
 */
#include "net/mqtt/client.h"

#include <algorithm>

#include "base/uuid.h"
#include "net/mqtt/connection.h"
#include "net/mqtt/session.h"

namespace velmor::mqtt {
namespace {

constexpr size_t kClientIdSize = 22;
constexpr Duration kConnectTimeout = 30s;
constexpr Duration kFirstRetryWait = 1s;
constexpr Duration kLongestRetryWait = 10min;

using QuarterSeconds = std::chrono::duration<int64_t, std::ratio<1, 4>>;
constexpr Duration kLongestTimeout = Duration::max() - 1s;  // Leaves room for rounding up.

constexpr int kAccepted = 0;
constexpr int kUnacceptableVersion = 1;

// Takes a code other than zero: 1 gives the first reason, 5 the last, and 6 is told as a number.
Error Refusal(int return_code) {
  constexpr std::string_view kReasons[] = {
      "unacceptable protocol version", "identifier rejected", "server unavailable",
      "bad user name or password",     "not authorized",
  };
  if (return_code > std::ssize(kReasons)) return Errorf("connection refused: code {}", return_code);
  return Errorf("connection refused: {}", kReasons[return_code - 1]);
}

// Some old brokers say that they do not know the version, and others just hang up.
bool MayNeedOlderVersion(const Result<int>& answer) {
  return answer ? *answer == kUnacceptableVersion : answer.Is(kErrEndOfStream);
}

Error NotConnected() { return {kErrConnectionLost, "not connected"}; }

}  // namespace

std::string NewClientId() { return NewId().substr(0, kClientIdSize); }

Result<std::unique_ptr<Client>> Client::Create(ClientOptions options) {
  // Settled once, so that every later connection goes by the same identifier.
  if (options.client_id.empty()) options.client_id = NewClientId();
  if (options.max_message_size == 0) options.max_message_size = kDefaultMaxMessageSize;
  auto session =
      TRY(Session::Create(options.client_id, options.clean_session, options.max_message_size));
  return std::make_unique<Client>(std::move(options), std::move(session));
}

Client::Client(ClientOptions options, std::unique_ptr<Session> session)
    : options_(std::move(options)), session_(std::move(session)) {}

// Defined here because the header only declares Connection and Session, and their unique_ptrs need
// the complete types to destroy them.
Client::~Client() = default;

Status Client::Connect(const Context& context) {
  // The 30 seconds are a context within `limit`. When they run out first, `limit` is not done, and
  // Limited passes on the error of the attempt instead of kErrTimeout.
  const Status connected = Limited(
      context, [this](const Context& limit) { return Open(limit.WithTimeout(kConnectTimeout)); });
  // A refused or broken attempt may have left a connection behind.
  if (!connected) Disconnect();
  return connected;
}

Status Client::Open(const Context& context) {
  // Asked for once and used for both versions.
  const Login login = options_.login ? TRY(options_.login()) : Login();
  const auto attempt = [&](Version version) -> Result<int> {
    // The old connection must be gone before another one uses the same session.
    Disconnect();
    auto transport = TRY(Transport::Dial(context, options_.server, options_.tls));
    connection_ = std::make_unique<Connection>(*session_, std::move(transport), options_);
    return connection_->Start(context, version, login);
  };

  Result<int> answer = attempt(Version::k311);
  // The second attempt shares the time that the first has left.
  if (MayNeedOlderVersion(answer)) answer = attempt(Version::k31);
  const int return_code = TRY(answer);
  return return_code == kAccepted ? Status() : Refusal(return_code);
}

Status Client::Reconnect(const Context& context) {
  Disconnect();
  for (Duration wait = kFirstRetryWait;; wait = std::min(2 * wait, kLongestRetryWait)) {
    // Waits before the first attempt too: 1, 2, 4 and so on to 512 seconds, then 600 each time. An
    // ended context leaves through here, since failures of Connect are not reported.
    TRY(options_.clock->Sleep(context, wait));
    if (Connect(context)) return {};
  }
}

Status Client::Subscribe(const Context& context, const std::string& filter, int qos) {
  if (!connection_) return NotConnected();

  int id = 0;
  TRY(Limited(context, [&](const Context& limit) -> Status {
    const Connection::Sent sent =
        TRY(connection_->Send(limit, [&] { return session_->Subscribe(filter, qos); }));
    id = sent.id;
    return sent.written;
  }));
  return AwaitConsent(context, id);
}

// The answer may be queued behind the backlog of a kept session, which is read only as fast as the
// handler takes it. So only a wait in which the handler had nothing to do is the broker's fault.
Status Client::AwaitConsent(const Context& context, int id) {
  while (true) {
    // Read before the wait. With 5 taken, 5 arrived after a time-out means that the handler had
    // nothing to do, so the time-out stands; 7 arrived means a backlog, and the wait starts again
    // with a fresh time-out.
    const uint64_t taken = connection_->MessagesTaken();
    const Status answered = Limited(context, [&](const Context& limit) -> Status {
      const int return_code = TRY(connection_->AwaitAnswer(limit, id));
      return return_code == kAccepted ? Status() : Error("refused by the broker");
    });
    if (!answered.Is(kErrTimeout) || connection_->MessagesArrived() == taken) return answered;
  }
}

Status Client::Publish(const Context& context, const Message& message) {
  // One time-out covers the whole delivery, all reconnecting included.
  return Limited(context, [&](const Context& limit) { return Deliver(limit, message); });
}

Status Client::Deliver(const Context& context, const Message& message) {
  const bool connected = connection_ && !connection_->IsLost();
  // The first attempt is made at once; only after it fails do the growing waits begin.
  if (!connected && !Connect(context)) TRY(Reconnect(context));

  const Connection::Sent sent =
      TRY(connection_->Send(context, [&] { return session_->Publish(message); }));
  // Without an acknowledgement, the write is all there is to report. At a higher QoS a failed
  // write is no final failure, as the loop below connects again.
  if (message.qos == 0) return sent.written;

  // The session repeats the message on each new connection.
  while (!connection_->AwaitAnswer(context, sent.id)) {
    // An ended context returns here, before Reconnect would drop the connection.
    TRY(context.Check());
    // The identifier belongs to the session, so the next turn awaits the same one on the new
    // connection.
    TRY(Reconnect(context));
  }
  return {};
}

Error Client::AwaitLoss(const Context& context) {
  return connection_ ? connection_->AwaitLoss(context) : NotConnected();
}

// Does nothing when there is no connection, so it may be called at any time.
void Client::Disconnect() { connection_.reset(); }

Status Client::Limited(const Context& context,
                       const std::function<Status(const Context&)>& operation) {
  // A negative time-out becomes zero, which is no limit, and 0.1 seconds become 0.25.
  const Duration timeout =
      std::chrono::ceil<QuarterSeconds>(std::clamp(options_.timeout, Duration(), kLongestTimeout));
  const Context limit = timeout > 0s ? context.WithTimeout(timeout) : context;

  const Status outcome = operation(limit);
  if (outcome) return {};
  // The caller's own context comes first, so that its end is not mistaken for the time-out. A
  // success counts even if the limit has passed meanwhile.
  TRY(context.Check());
  return limit.Done() ? kErrTimeout : outcome;
}

}  // namespace velmor::mqtt
