#include "devices/mqtt/subscriptions/subscriber.h"

#include "base/crypto/cipher.h"
#include "base/text.h"

namespace velmor::mqtt_manager {
namespace {

using log::Level;

constexpr std::chrono::seconds kTokenLifetime = 20min;

// Between the connections of a subscription that the broker does not answer in time, as between
// those to a lost broker.
constexpr Duration kFirstUnansweredWait = 1s;
constexpr Duration kLongestUnansweredWait = 10min;

Status CheckCloudLogin(const mqtt::Credentials& credentials) {
  if (credentials.private_key.empty()) return Error("need private key for connecting google");
  if (credentials.password.empty()) return Error("need password(project id) for connecting google");
  return {};
}

void LogFor(const Subscription& subscription, Level level, std::string_view text) {
  for (const Feed& feed : subscription.feeds) {
    log::ProcessLogger().Print(level, "{}: {}", feed.device.name, text);
  }
}

}  // namespace

bool Subscriber::Prepare(const Tables& tables) {
  const Status made = MakeClient(tables);
  if (!made) Log(Level::kError, made.error().Text());
  return made.has_value();
}

Result<mqtt::Credentials> Subscriber::ReadCredentials(const Tables& tables) const {
  const Broker& broker = subscription_->broker;
  mqtt::Credentials credentials{.username = broker.username};

  if (!broker.certificate_id.empty()) {
    Certificate stored = TRY(tables.certificates.Load(broker.certificate_id));
    credentials.root_ca = std::move(stored.root_ca);
    credentials.certificate = std::move(stored.certificate);
    credentials.private_key = std::move(stored.private_key);
  }
  if (!broker.password.empty()) {
    credentials.password =
        TRY(crypto::DecryptPassword(broker.password, tables.key), "failed to decrypt");
  }
  if (credentials.IsCloudLogin()) TRY(CheckCloudLogin(credentials));
  return credentials;
}

Status Subscriber::MakeClient(const Tables& tables) {
  const Topic& topic = subscription_->topic;
  mqtt::ClientOptions options{.server = GetServer(),
                              .client_id = topic.client_id,
                              .clean_session = topic.clean_session,
                              .timeout = topic.timeout};
  options.on_message = [subscription = subscription_, &queue = queue_](const Context& context,
                                                                       mqtt::Message message) {
    return queue.Add(context, subscription, std::move(message));
  };
  // Whoever may publish on the topic could otherwise make the manager hold any amount at once.
  options.on_dropped = [subscription = subscription_](size_t size) {
    LogFor(*subscription, Level::kWarn,
           fmt::format("dropped a message of {} bytes, more than the {} that one may be", size,
                       mqtt::kDefaultMaxMessageSize));
  };
  TRY(mqtt::UseCredentials(options, TRY(ReadCredentials(tables)), kTokenLifetime));

  client_ = TRY(mqtt::Client::Create(std::move(options)));
  return {};
}

void Subscriber::Run(const Context& context) {
  // Also a connection that a reload cuts short is told of, for the broker has seen it.
  if (const Status connected = client_->Connect(context); !connected) {
    Log(Level::kWarn, fmt::format("failed to connect: {}", connected.error()));
    if (context.Done() || !client_->Reconnect(context)) return;
  }

  const std::string server = Quote(GetServer().ToString());
  // Each connection is new to the client, whose waits before it begin at a second every time: the
  // subscriptions that the broker keeps failing to answer wait longer and longer.
  Duration unanswered_wait = kFirstUnansweredWait;
  do {
    Log(Level::kInfo, "connected broker: " + server);
    const Error ending = Listen(context);
    if (context.Done()) break;
    if (ending.Is(mqtt::kErrTimeout)) {
      // A broker that was slow to consent may well consent on the next connection; waiting for a
      // reload instead would lose every message from here on.
      Log(Level::kError, fmt::format("failed to subscribe: {}", ending));
      client_->Disconnect();
      if (!context.Sleep(unanswered_wait - kFirstUnansweredWait)) break;
      unanswered_wait = std::min(2 * unanswered_wait, kLongestUnansweredWait);
      continue;
    }
    unanswered_wait = kFirstUnansweredWait;
    if (!ending.Is(mqtt::kErrConnectionLost)) {
      // Refused: without its subscription the connection is of no use until the next reload.
      Log(Level::kError, fmt::format("failed to subscribe: {}", ending));
      client_->Disconnect();
      context.Wait();
      break;
    }
    Log(Level::kWarn, fmt::format("connection lost: {}", ending));
  } while (client_->Reconnect(context));

  client_->Disconnect();
  Log(Level::kInfo, "disconnected broker: " + server);
}

Error Subscriber::Listen(const Context& context) {
  const Topic& topic = subscription_->topic;
  TRY(client_->Subscribe(context, topic.filter, topic.qos));
  Log(Level::kInfo, "subscribed topic: " + Quote(topic.filter));
  return client_->AwaitLoss(context);
}

void Subscriber::Log(Level level, std::string_view text) const {
  LogFor(*subscription_, level, text);
}

mqtt::Server Subscriber::GetServer() const {
  return {subscription_->broker.url, subscription_->broker.port};
}

}  // namespace velmor::mqtt_manager
