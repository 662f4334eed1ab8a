#include "net/mqtt/session.h"

#include <mosquitto.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/file.h"
#include "base/text.h"
#include "net/listener.h"

namespace velmor::mqtt {
namespace {

constexpr int kUnixSocketPort = 0;
constexpr std::chrono::seconds kShortestKeepAlive = 5s;  // The library refuses less.
constexpr size_t kMaxPayloadSize = 268'435'455;

Status Check(int code) {
  if (code == MOSQ_ERR_SUCCESS) return {};
  if (code == MOSQ_ERR_ERRNO) return SystemError("mqtt", errno);
  return Error(std::string(TrimSuffix(mosquitto_strerror(code), ".")));
}

// The library takes C strings, which a NUL would cut short.
Status CheckName(std::string_view what, const std::string& name, int (*check)(const char*)) {
  if (!name.empty() && !Contains(name, '\0') && check(name.c_str()) == MOSQ_ERR_SUCCESS) return {};
  return Errorf("invalid {} {}", what, Quote(name));
}

bool HasInput(int socket) {
  int count = 0;
  return ioctl(socket, FIONREAD, &count) == 0 && count > 0;
}

const char* NullIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

struct Session::Callbacks {
  static Events& EventsOf(void* session) { return static_cast<Session*>(session)->events_; }

  static void Connected(mosquitto* /*library*/, void* session, int code) {
    EventsOf(session).answers[kConnectId] = code;
  }

  static void Subscribed(mosquitto* /*library*/, void* session, int id, int count,
                         const int* granted) {
    EventsOf(session).answers[id] = count > 0 && granted[0] > kMaxQos ? granted[0] : 0;
  }

  static void Published(mosquitto* /*library*/, void* session, int id) {
    EventsOf(session).answers[id] = 0;
  }

  static void Received(mosquitto* /*library*/, void* session, const mosquitto_message* message) {
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<size_t>(message->payloadlen));
    EventsOf(session).messages.push_back(
        {message->topic, std::string(payload), message->qos, message->retain});
  }
};

Result<std::unique_ptr<Session>> Session::Create(const std::string& client_id, bool clean) {
  static std::once_flag initialised;
  std::call_once(initialised, mosquitto_lib_init);

  auto session = std::make_unique<Session>();
  session->library_ = {mosquitto_new(client_id.c_str(), clean, session.get()), mosquitto_destroy};
  mosquitto* library = session->library_.get();
  if (library == nullptr) return Errorf("invalid client identifier {}", Quote(client_id));

  mosquitto_connect_callback_set(library, Callbacks::Connected);
  mosquitto_subscribe_callback_set(library, Callbacks::Subscribed);
  mosquitto_publish_callback_set(library, Callbacks::Published);
  mosquitto_message_callback_set(library, Callbacks::Received);
  return session;
}

Result<int> Session::Connect(Version version, const Login& login, std::chrono::seconds keep_alive) {
  const int level = version == Version::k311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V31;
  TRY(Check(mosquitto_int_option(library_.get(), MOSQ_OPT_PROTOCOL_VERSION, level)));

  const char* username = NullIfEmpty(login.username);
  const char* password = username != nullptr ? NullIfEmpty(login.password) : nullptr;
  TRY(Check(mosquitto_username_pw_set(library_.get(), username, password)));

  // The socket has a name only until this function returns, in a folder that nobody else may enter.
  const TemporaryFolder folder = TRY(TemporaryFolder::Create("velmor-mqtt-"));
  const std::string path = folder.Path("socket");
  const net::Listener listener = TRY(net::Listener::Unix(path));
  const auto seconds = static_cast<int>(std::max(keep_alive, kShortestKeepAlive).count());
  TRY(Check(mosquitto_connect(library_.get(), path.c_str(), kUnixSocketPort, seconds)));
  near_end_ = TRY(listener.Accept({}));
  return kConnectId;
}

Result<int> Session::Subscribe(const std::string& filter, int qos) {
  TRY(CheckName("topic filter", filter, mosquitto_sub_topic_check));

  int id = 0;
  TRY(Check(mosquitto_subscribe(library_.get(), &id, filter.c_str(), qos)));
  return id;
}

Result<int> Session::Publish(const Message& message) {
  TRY(CheckName("topic", message.topic, mosquitto_pub_topic_check));
  if (message.payload.size() > kMaxPayloadSize) return Check(MOSQ_ERR_PAYLOAD_SIZE).error();

  int id = 0;
  TRY(Check(mosquitto_publish(library_.get(), &id, message.topic.c_str(),
                              static_cast<int>(message.payload.size()), message.payload.data(),
                              message.qos, message.retain)));
  return id;
}

Status Session::Feed(std::string_view bytes) { return near_end_->Write(bytes); }

Session::Events Session::Step() {
  events_ = {};  // Messages of QoS 0 have reported themselves as published meanwhile.
  events_.outcome = Check(mosquitto_loop_read(library_.get(), 1));
  events_.input_left = HasInput(mosquitto_socket(library_.get()));
  return std::exchange(events_, {});
}

Status Session::Flush(const std::function<Status(std::string_view bytes)>& send) {
  std::array<char, kChunkSize> buffer;
  while (true) {
    if (mosquitto_want_write(library_.get())) TRY(Check(mosquitto_loop_write(library_.get(), 1)));
    if (!HasInput(near_end_->GetDescriptor())) return {};

    const size_t count = TRY(near_end_->Read(buffer));
    TRY(send({buffer.data(), count}));
  }
}

}  // namespace velmor::mqtt
