#include "automation/components/mqtt/mqtt.h"

#include "automation/engine/contract/helper.h"
#include "base/crypto/private_key.h"
#include "base/embedded.h"
#include "net/mqtt/client.h"
#include "net/mqtt/credentials.h"
#include "value/convert.h"

namespace velmor {
EmbeddedFiles MqttFamilyFiles();
}

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMilliseconds = 60'000;
constexpr std::chrono::seconds kTokenLifetime = 60s;

// All of a message but its payload.
Result<mqtt::Message> ReadEnvelope(const Properties& properties) {
  mqtt::Message message;
  message.topic = TRY(properties.GetStringRequired("Topic"));
  message.retain = properties.GetBoolDefault("Retain", false);

  const int64_t qos = properties.GetIntDefault("QOS", 0);
  if (qos < 0 || qos > mqtt::kMaxQos) return Errorf("invalid QOS {}: must be 0, 1 or 2", qos);
  message.qos = static_cast<int>(qos);
  return message;
}

Result<mqtt::Credentials> ReadCredentials(const Properties& properties) {
  mqtt::Credentials credentials{.username = properties.GetStringDefault("Username"),
                                .password = properties.GetStringDefault("Password"),
                                .certificate = properties.GetStringDefault("Certificate")};
  if (std::string roots = properties.GetStringDefault("RootCA"); !roots.empty()) {
    credentials.root_ca = std::move(roots);
  }

  if (!credentials.certificate.empty() || credentials.IsCloudLogin()) {
    const std::string key = properties.GetStringDefault("PrivateKey");
    const std::string pass_phrase = properties.GetStringDefault("PrivateKeyPassword");
    credentials.private_key =
        TRY(crypto::NormalizePrivateKey(key.empty() ? credentials.certificate : key, pass_phrase),
            "failed to normalize private key");
  }
  return credentials;
}

Result<std::unique_ptr<mqtt::Client>> Connect(const Context& context,
                                              const Properties& properties) {
  mqtt::ClientOptions options;
  options.server.url = TRY(properties.GetStringRequired("URL"));
  options.server.port = TRY(properties.GetIntRequired("Port"));
  options.client_id = properties.GetStringDefault("ClientId");
  options.timeout = properties.GetDurationDefault("Timeout", kDefaultTimeoutMilliseconds);
  TRY(mqtt::UseCredentials(options, TRY(ReadCredentials(properties)), kTokenLifetime));

  auto client = TRY(mqtt::Client::Create(std::move(options)), "failed to connect broker");
  TRY(client->Connect(context), "failed to connect broker");
  return client;
}

// Publishes `input`, and those after it, over one connection for as long as the properties stay the
// same. Gives the first input that has others, if there is one.
Result<std::optional<Payload>> PublishStretch(Helper& helper, Payload input) {
  mqtt::Message message = TRY(ReadEnvelope(helper.GetProperties()));
  const auto client = TRY(Connect(helper.GetContext(), helper.GetProperties()));

  while (true) {
    message.payload = TRY(val::CheckedBinary(input.GetPayload()), "failed to publish");
    TRY(client->Publish(helper.GetContext(), message), "failed to publish");
    TRY(helper.PostPayload(NewPayload(input.GetPayload()), input), "failed to post payload");

    PulledPayload next = TRY(helper.PullPayload(), "failed to pull payload");
    if (!next.payload || next.properties_changed) return std::move(next.payload);
    input = std::move(*next.payload);
  }
}

Outcome MqttPublish(Helper& helper, Payload& input) {
  std::optional<Payload> next = input;
  while (next) next = TRY(PublishStretch(helper, std::move(*next)));
  return std::nullopt;
}

}  // namespace

Family MqttFamily() {
  return {
      .kinds = {{"MQTTPublish", MqttPublish, {"Password", "PrivateKey", "PrivateKeyPassword"}}},
      .specification = MqttFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
