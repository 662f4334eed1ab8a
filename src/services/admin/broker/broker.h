// The hub's local MQTT broker: a container that the host's container engine runs from the broker
// folder "/opt/mosquitto" of the host. The service keeps the broker's users (one for each account
// of role "mqtt", and the health-check user of the container), its self-signed server certificate
// and the names that certificate was made for, tells whether the broker can run, and starts, stops
// and reloads it. It remembers nothing of the broker: every call asks the host again.
//
// Every host program runs in the host's mount namespace, with the paths of the host's broker
// folder as its arguments; a request's values reach a program only as separate arguments, and a
// password only on a script's standard input. The functions wait for each program without a time
// limit but the context's, and may be called from any thread at the same time.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "value/record.h"

namespace velmor::admin {

// The broker's files on the host. These are the host's own paths, given to host programs as they
// are; only the configuration record is written through the host root.
inline constexpr std::string_view kBrokerFolder = "/opt/mosquitto";
inline constexpr std::string_view kBrokerImageArchive = "/opt/mosquitto/mosquitto.tar";
inline constexpr std::string_view kBrokerComposeFile =
    "/opt/mosquitto/mosquitto-docker-compose.yml";
inline constexpr std::string_view kAddBrokerUserScript = "/opt/mosquitto/scripts/add_mqtt_user.sh";
inline constexpr std::string_view kDeleteBrokerUserScript =
    "/opt/mosquitto/scripts/delete_mqtt_user.sh";
inline constexpr std::string_view kRegenerateCertificateScript =
    "/opt/mosquitto/scripts/regenerate-self-signed-cert.sh";
inline constexpr std::string_view kBrokerCertificateFile = "/opt/mosquitto/certs/cert.pem";
inline constexpr std::string_view kBrokerKeyFile = "/opt/mosquitto/certs/key.pem";
inline constexpr std::string_view kBrokerPasswordFile = "/opt/mosquitto/config/passwd";
inline constexpr std::string_view kBrokerCertConfigFile = "/opt/mosquitto/config/cert_config.json";

// The broker user as which the container's health check logs in.
inline constexpr std::string_view kHealthcheckUser = "_healthcheck";

// Why the broker cannot run yet; the web interface translates these keys.
inline constexpr std::string_view kNotReadyNoCert = "mqtt_notReady_noCert";
inline constexpr std::string_view kNotReadyNoUsers = "mqtt_notReady_noUsers";

struct MQTTBrokerStatus {
  bool running = false;
  bool ready = false;
  std::string ready_message;
  bool cert_exists = false;
  std::string error;  // Why the container list could not be read.

  static constexpr auto kFields =
      Fields(Field("running", &MQTTBrokerStatus::running), Field("ready", &MQTTBrokerStatus::ready),
             Field("readyMessage", &MQTTBrokerStatus::ready_message).OmitEmpty(),
             Field("certExists", &MQTTBrokerStatus::cert_exists),
             Field("error", &MQTTBrokerStatus::error).OmitEmpty());
};

// The names a certificate was made for, as the user typed them, and whether it exists. The same
// record is the stored "cert_config.json" (where "certExists" is always false), the body of a
// regeneration (where it is ignored) and the reply of the configuration route.
struct MQTTCertConfig {
  std::string cert_cn;
  std::string cert_dns;  // Separated by commas.
  std::string cert_ips;  // Separated by commas.
  bool cert_exists = false;

  static constexpr auto kFields =
      Fields(Field("certCN", &MQTTCertConfig::cert_cn), Field("certDNS", &MQTTCertConfig::cert_dns),
             Field("certIPs", &MQTTCertConfig::cert_ips),
             Field("certExists", &MQTTCertConfig::cert_exists));
};

// The same record as the configuration route's reply.
using MQTTCertConfigInfo = MQTTCertConfig;

struct MQTTReadiness {
  bool ready = false;
  std::string message;  // kNotReadyNoCert, kNotReadyNoUsers, or empty when ready.
};

// Adds the broker user `name`, or gives an existing one the new password, then reloads a running
// broker. A failed reload is only logged.
Status AddMQTTUser(const Context& context, std::string_view name, std::string_view password);

// Removes the broker user `name`, then reloads a running broker. A failed reload is only logged.
Status DeleteMQTTUser(const Context& context, std::string_view name);

// Makes a running broker read its users again; does nothing when none runs.
Status ReloadMQTTBroker(const Context& context);

// A new self-signed certificate for `common_name` and the names and addresses given, which must
// then exist and not be empty. Empty and blank names are skipped.
Status GenerateMQTTCertificate(const Context& context, std::string_view common_name,
                               const std::vector<std::string>& dns_names,
                               const std::vector<std::string>& ip_addresses);

// The PEM text of the broker's certificate.
Result<std::string> ReadMQTTCertificate(const Context& context);

// Removes the certificate, its key and the stored configuration; files that are gone already count
// as removed.
Status DeleteMQTTCertificate(const Context& context);

// Whether the broker can run: it needs its certificate and at least one user.
MQTTReadiness CheckMQTTReady(const Context& context);

// Readiness, certificate and whether the broker's container runs. A container engine that cannot
// be asked leaves "running" false and says why in "error".
MQTTBrokerStatus GetMQTTBrokerStatus(const Context& context);

// Adds the health-check user when the password file lacks it.
Status EnsureHealthcheckUser(const Context& context);

// Starts the broker's container, loading its image first when the engine lacks it. Fails with the
// readiness key when the broker is not ready.
Status StartMQTTBroker(const Context& context);

// Stops and removes the broker's container.
Status StopMQTTBroker(const Context& context);

// The stored configuration, with "certExists" from the certificate file itself; empty texts when
// nothing readable is stored.
MQTTCertConfigInfo GetMQTTCertConfig(const Context& context);

// Stores the three texts as "cert_config.json" of the host's broker folder.
Status SaveMQTTCertConfig(std::string_view common_name, std::string_view dns_names,
                          std::string_view ip_addresses);

}  // namespace velmor::admin
