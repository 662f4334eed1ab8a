/*
 * Manages the MQTT broker by running programs on the host: docker for the container, the broker
 * folder's scripts for users and certificates, and small tools such as test, cat and rm for its
 * files. Request values are checked for characters that could break a command before a script gets
 * them. Adding or deleting a user ends in a reload, and starting the broker goes through the
 * readiness check and the health-check user first. Failures are logged where they happen and
 * mostly returned as well; those of a follow-up step are only logged, since the main change has
 * already been made.
 */
#include "services/admin/broker/broker.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"
#include "platform/installation/keys.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using namespace std::chrono_literals;

// How long the regeneration script's files get to settle before their size is looked at.
constexpr Duration kCertificateSettle = 500ms;

void Log(std::string_view line) { ServiceLog()->Print(line); }

// The path constants are string views, which do not turn into the strings of an argument list by
// themselves.
std::string Text(std::string_view text) { return std::string(text); }

// The container list, which names the broker's container while it runs.
HostCommand ListBrokerContainers() {
  // Without "-a" docker lists running containers only, so empty output means that the broker is
  // not running.
  return OnHost({"docker", "ps", "--filter", "name=mosquitto", "--format", "{{.Names}}"});
}

// The action is split at its spaces because docker needs separate arguments: "up -d" becomes "up"
// and "-d" after the compose file.
HostCommand Compose(std::string_view action) {
  std::vector<std::string> arguments = {"docker", "compose", "-f", Text(kBrokerComposeFile)};
  for (const std::string& word : SplitWords(action)) arguments.push_back(word);
  return OnHost(std::move(arguments));
}

// A command that could not run at all also gives false, so false does not prove that the file is
// missing.
bool FileOnHost(const Context& context, std::string_view path) {
  return static_cast<bool>(RunHostCommand(context, OnHost({"test", "-f", Text(path)})));
}

// The password of the health-check user: the setting MQTT_HEALTHCHECK_PASSWORD, else the one that
// the installation made for itself, which its broker configuration shares.
Result<std::string> HealthcheckPassword() {
  std::string password = GetEnvironment("MQTT_HEALTHCHECK_PASSWORD");
  // A variable that is set but empty counts as not set.
  if (!password.empty()) return password;
  Result<std::string> installed = installation::AdminSecret("MqttHealthcheckPassword");
  if (!installed) {
    return Error(
        "MQTT_HEALTHCHECK_PASSWORD is not set, nor MqttHealthcheckPassword of the "
        "installation");
  }
  return installed;
}

}  // namespace

// The script runs first and the reload second, and a failed script returns before the reload.
Status AddMQTTUser(const Context& context, std::string_view name, std::string_view password) {
  // The script reads one line: a line break would cut the password short.
  TRY(CheckHostText("MQTT user name", name));
  TRY(CheckHostPassword("MQTT user password", password));
  HostCommand add = OnHost({Text(kAddBrokerUserScript), Text(name)});
  // The password goes to standard input because arguments can be seen in the host's process list.
  // The line break ends the one line that the script reads.
  add.input = fmt::format("{}\n", password);
  const HostCommandResult added = HostCommandCombinedOutput(context, add);
  if (!added.status) {
    Log(fmt::format("Failed to create MQTT user {}: {}, output: {}", name, added.status.error(),
                    added.output));
    return added.status;
  }
  Log(fmt::format("MQTT user created: {}", name));
  // The user is already stored at this point. Returning the reload's error would make callers
  // believe that the user was not added.
  if (const Status reloaded = ReloadMQTTBroker(context); !reloaded) {
    Log(fmt::format("Warning: Failed to reload MQTT broker after user creation: {}",
                    reloaded.error()));
  }
  return {};
}

Status DeleteMQTTUser(const Context& context, std::string_view name) {
  TRY(CheckHostText("MQTT user name", name));
  const HostCommandResult deleted =
      HostCommandCombinedOutput(context, OnHost({Text(kDeleteBrokerUserScript), Text(name)}));
  // A failed script leaves the running broker alone, as there is nothing new for it to read.
  if (!deleted.status) {
    Log(fmt::format("Failed to delete MQTT user {}: {}, output: {}", name, deleted.status.error(),
                    deleted.output));
    return deleted.status;
  }
  Log(fmt::format("MQTT user deleted: {}", name));
  if (const Status reloaded = ReloadMQTTBroker(context); !reloaded) {
    Log(fmt::format("Warning: Failed to reload MQTT broker after user deletion: {}",
                    reloaded.error()));
  }
  return {};
}

Status ReloadMQTTBroker(const Context& context) {
  const HostCommandResult listed = HostCommandCombinedOutput(context, ListBrokerContainers());
  if (!listed.status) {
    return Error(
        fmt::format("failed to check mosquitto container status: {}", listed.status.error()));
  }
  // Docker ends the name with a line break, which would otherwise become part of the container
  // argument below.
  const std::string container(TrimSpace(listed.output));
  if (container.empty()) {
    Log("MQTT broker is not running, skipping reload");
    // Success, because a broker reads its password file when it next starts.
    return {};
  }
  // With SIGHUP "docker kill" does not end the container: mosquitto takes this signal as the order
  // to load its configuration and password file again.
  const HostCommandResult signalled =
      HostCommandCombinedOutput(context, OnHost({"docker", "kill", "--signal=SIGHUP", container}));
  if (!signalled.status) {
    Log(fmt::format("Failed to send SIGHUP to mosquitto: {}, output: {}", signalled.status.error(),
                    signalled.output));
    return Error(fmt::format("failed to reload mosquitto: {}", signalled.status.error()));
  }
  Log(fmt::format("MQTT broker reloaded successfully (SIGHUP sent to {})", container));
  return {};
}

Status GenerateMQTTCertificate(const Context& context, std::string_view common_name,
                               const std::vector<std::string>& dns_names,
                               const std::vector<std::string>& ip_addresses) {
  // A line break in a name would add fields to the certificate's subject or names.
  TRY(CheckHostText("common name", common_name));
  // Every name is checked before the script starts, so one bad name leaves the present certificate
  // untouched.
  for (const auto& names : {dns_names, ip_addresses}) {
    for (const std::string& name : names) TRY(CheckHostText("certificate name", name));
  }
  std::vector<std::string> arguments = {Text(kRegenerateCertificateScript), "-c",
                                        Text(common_name)};
  // Repeats the option before each name. With "--dns", the names "hub.lan", " " and " hub " become
  // "--dns hub.lan --dns hub": the blank one is dropped and the last one trimmed.
  const auto add_all = [&arguments](std::string_view option, const std::vector<std::string>& all) {
    for (const std::string& item : all) {
      const std::string_view trimmed = TrimSpace(item);
      if (trimmed.empty()) continue;
      arguments.emplace_back(option);
      arguments.emplace_back(trimmed);
    }
  };
  add_all("--dns", dns_names);
  add_all("--ip", ip_addresses);
  const HostCommandResult made = HostCommandCombinedOutput(context, OnHost(std::move(arguments)));
  if (!made.status) {
    Log(fmt::format("Failed to generate MQTT certificate: {}, output: {}", made.status.error(),
                    made.output));
    return made.status;
  }
  Log(fmt::format("MQTT certificate generation script output: {}", made.output));

  // Returns early if the context ends during the wait, and the new file is then left unchecked.
  TRY(context.Sleep(kCertificateSettle));
  // The script's success alone is not trusted. "%s" makes stat print the size in bytes, and stat
  // fails if there is no file.
  const HostCommandResult size = HostCommandCombinedOutput(
      context, OnHost({"stat", "-c", "%s", Text(kBrokerCertificateFile)}));
  if (!size.status) {
    Log(fmt::format("Failed to check certificate file: {}, output: {}", size.status.error(),
                    size.output));
    return Error("certificate file was not created");
  }
  // The size is followed by a line break, so it is trimmed before it is parsed.
  const Result<int64_t> bytes = ParseInt<int64_t>(TrimSpace(size.output));
  if (!bytes) {
    Log(fmt::format("Failed to parse certificate file size: {}", bytes.error()));
    return Error("failed to verify certificate file");
  }
  if (*bytes == 0) {
    Log("Certificate file is empty (0 bytes)");
    return Error("certificate file is empty - generation may have failed");
  }
  Log(fmt::format("MQTT certificate generated successfully with CN={}, size={} bytes", common_name,
                  *bytes));
  return {};
}

Result<std::string> ReadMQTTCertificate(const Context& context) {
  HostCommandResult read =
      HostCommandOutput(context, OnHost({"cat", Text(kBrokerCertificateFile)}));
  if (!read.status) {
    Log(fmt::format("Failed to read MQTT certificate: {}", read.status.error()));
    return read.status.error();
  }
  // The move is needed to avoid a copy, since a returned member is not moved by itself.
  return std::move(read.output);
}

// The certificate goes first because readiness depends on it: if removing the key then fails, the
// broker already counts as not ready. "rm -f" succeeds for files that are gone, so a call that
// stopped halfway can be repeated.
Status DeleteMQTTCertificate(const Context& context) {
  if (const Status removed =
          RunHostCommand(context, OnHost({"rm", "-f", Text(kBrokerCertificateFile)}));
      !removed) {
    Log(fmt::format("Failed to delete MQTT certificate: {}", removed.error()));
    return removed;
  }
  if (const Status removed = RunHostCommand(context, OnHost({"rm", "-f", Text(kBrokerKeyFile)}));
      !removed) {
    Log(fmt::format("Failed to delete MQTT key: {}", removed.error()));
    return removed;
  }
  // Without a certificate the stored names only prefill the next regeneration.
  RunHostCommand(context, OnHost({"rm", "-f", Text(kBrokerCertConfigFile)})).Ignore();
  Log("MQTT certificate deleted successfully");
  return {};
}

// The certificate is looked at first, so a host that lacks both certificate and users reports
// kNotReadyNoCert.
MQTTReadiness CheckMQTTReady(const Context& context) {
  if (const Status found =
          RunHostCommand(context, OnHost({"test", "-f", Text(kBrokerCertificateFile)}));
      !found) {
    Log(fmt::format("MQTT cert.pem not found: {}", found.error()));
    return {.message = Text(kNotReadyNoCert)};
  }
  // "{0}" puts the same path in twice. "test -s" demands more than zero bytes, so an empty
  // password file counts as no users. The path is a constant, so no request value gets into this
  // shell text.
  const std::string has_users = fmt::format("test -f {0} && test -s {0}", kBrokerPasswordFile);
  if (const Status found = RunHostCommand(context, OnHost({"sh", "-c", has_users})); !found) {
    Log(fmt::format("MQTT passwd file not found or empty: {}", found.error()));
    return {.message = Text(kNotReadyNoUsers)};
  }
  return {.ready = true};
}

MQTTBrokerStatus GetMQTTBrokerStatus(const Context& context) {
  MQTTReadiness readiness = CheckMQTTReady(context);
  // The certificate is asked for separately because readiness alone does not tell: with a
  // certificate but no users, `ready` is false and `cert_exists` true.
  MQTTBrokerStatus status{.ready = readiness.ready,
                          .ready_message = std::move(readiness.message),
                          .cert_exists = FileOnHost(context, kBrokerCertificateFile)};
  const HostCommandResult listed = HostCommandCombinedOutput(context, ListBrokerContainers());
  if (!listed.status) {
    Log(fmt::format("Failed to check MQTT broker status: {}, output: {}", listed.status.error(),
                    listed.output));
    // The fields found so far are kept, so the caller still learns about readiness and certificate
    // when docker does not answer.
    status.error = listed.status.error().Text();
    return status;
  }
  status.running = Contains(listed.output, "mosquitto");
  return status;
}

Status EnsureHealthcheckUser(const Context& context) {
  // The pattern is tied to the line start and the colon, so only the exact name matches, not a
  // longer one that contains it. A missing password file also makes grep fail, which leads to
  // adding the user.
  const std::string search =
      fmt::format("grep -q '^{}:' {} 2>/dev/null", kHealthcheckUser, kBrokerPasswordFile);
  if (RunHostCommand(context, OnHost({"sh", "-c", search}))) {
    Log("Healthcheck user already exists");
    return {};
  }
  Log("Creating healthcheck user for MQTT broker...");
  // TRY returns from the lambda only, so a missing password and a failed script both end up in
  // `added` and share the log line below.
  Status added = [&context]() -> Status {
    const std::string password = TRY(HealthcheckPassword());
    return AddMQTTUser(context, kHealthcheckUser, password);
  }();
  if (!added) {
    Log(fmt::format("Failed to create healthcheck user: {}", added.error()));
    return added;
  }
  Log("Healthcheck user created successfully");
  return {};
}

Status StartMQTTBroker(const Context& context) {
  // Must come before the health-check user is added: that user alone would fill the password file,
  // and kNotReadyNoUsers would never be reported.
  const MQTTReadiness readiness = CheckMQTTReady(context);
  if (!readiness.ready) return Error(readiness.message);
  // Only a warning, since the broker can serve its other users without this one.
  if (const Status ensured = EnsureHealthcheckUser(context); !ensured) {
    Log(fmt::format("Warning: Failed to ensure healthcheck user: {}", ensured.error()));
  }

  const HostCommandResult images = HostCommandCombinedOutput(
      context, OnHost({"docker", "images", "--format", "{{.Repository}}"}));
  if (!images.status) {
    Log(fmt::format("Failed to list docker images: {}, output: {}", images.status.error(),
                    images.output));
    return images.status;
  }
  // The image is loaded from the archive only when it is absent, so later starts skip this step. A
  // repository name with a registry in front of it matches too.
  if (!Contains(images.output, "eclipse-mosquitto")) {
    Log("Loading mosquitto docker image from tar file...");
    const HostCommandResult loaded = HostCommandCombinedOutput(
        context, OnHost({"docker", "load", "-i", Text(kBrokerImageArchive)}));
    if (!loaded.status) {
      Log(fmt::format("Failed to load mosquitto docker image: {}, output: {}",
                      loaded.status.error(), loaded.output));
      return loaded.status;
    }
    Log(fmt::format("Mosquitto docker image loaded: {}", loaded.output));
  }

  // "-d" lets compose return once the container has started. Without it the call would last as
  // long as the broker runs.
  const HostCommandResult started = HostCommandCombinedOutput(context, Compose("up -d"));
  if (!started.status) {
    Log(fmt::format("Failed to start MQTT broker: {}, output: {}", started.status.error(),
                    started.output));
    return started.status;
  }
  Log(fmt::format("MQTT broker started: {}", started.output));
  return {};
}

Status StopMQTTBroker(const Context& context) {
  const HostCommandResult stopped = HostCommandCombinedOutput(context, Compose("down"));
  if (!stopped.status) {
    Log(fmt::format("Failed to stop MQTT broker: {}, output: {}", stopped.status.error(),
                    stopped.output));
    return stopped.status;
  }
  Log(fmt::format("MQTT broker stopped: {}", stopped.output));
  return {};
}

// Has no way to fail: a file that is missing, blank or not decodable leaves the three texts empty.
MQTTCertConfigInfo GetMQTTCertConfig(const Context& context) {
  MQTTCertConfigInfo config;
  const HostCommandResult read =
      HostCommandOutput(context, OnHost({"cat", Text(kBrokerCertConfigFile)}));
  if (read.status && !TrimSpace(read.output).empty()) {
    if (Result<MQTTCertConfig> stored = json::Decode<MQTTCertConfig>(read.output)) {
      config = std::move(*stored);
    }
  }
  // Set after the decoding, which replaces the whole record and would bring back the stored false.
  config.cert_exists = FileOnHost(context, kBrokerCertificateFile);
  return config;
}

// Takes no context because no host program runs: the file is written directly through the host
// root. `cert_exists` is left out and so stored as false, and GetMQTTCertConfig fills it in when
// reading.
Status SaveMQTTCertConfig(std::string_view common_name, std::string_view dns_names,
                          std::string_view ip_addresses) {
  const MQTTCertConfig config{
      .cert_cn = Text(common_name), .cert_dns = Text(dns_names), .cert_ips = Text(ip_addresses)};
  const std::string text = TRY(json::Encode(config));
  return ReplaceFile(HostPath(kBrokerCertConfigFile), text + "\n");
}

}  // namespace velmor::admin
