#include "net/mqtt/session.h"

#include <mosquitto.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "base/bytes.h"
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

const char* NullIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

constexpr uint8_t kConnack = 0x20;
constexpr uint8_t kPublish = 0x30;
constexpr uint8_t kPubrec = 0x50;
constexpr uint8_t kPubrel = 0x60;
constexpr size_t kMaxLengthBytes = 4;

// What the first bytes of a packet from the broker tell.
struct Head {
  size_t size = 0;  // Of the whole packet.
  uint8_t type = 0;
  int id = -1;                   // Of a message of QoS 1 or 2, or of a PUBREL.
  bool session_present = false;  // Of a CONNACK.
};

// Gives nothing while `head` is too short to tell, and sets `wanted` to the bytes that it needs at
// least. A malformed packet is left to the library, which refuses it.
std::optional<Head> ReadHead(std::string_view head, size_t& wanted) {
  wanted = head.size() + 1;
  if (head.empty()) return std::nullopt;

  size_t length = 0;
  size_t header_size = 1;
  for (;; ++header_size) {
    if (header_size >= head.size()) return std::nullopt;
    const uint8_t byte = ByteAt(head, header_size);
    length |= static_cast<size_t>(byte & 0x7F) << (7 * (header_size - 1));
    if ((byte & 0x80) == 0) break;
    if (header_size == kMaxLengthBytes) return Head{.size = head.size()};
  }
  ++header_size;

  Head read{.size = header_size + length, .type = static_cast<uint8_t>(ByteAt(head, 0) & 0xF0)};
  const auto field = [&](size_t offset, size_t size) -> std::optional<uint16_t> {
    wanted = offset + size;
    if (wanted > read.size || wanted > head.size()) return std::nullopt;
    return static_cast<uint16_t>(ByteReader(head.substr(offset), ByteOrder::kBig).Uint(size));
  };
  // For a field that is missing: one that lies beyond the packet's end leaves it to the library.
  const auto missing = [&]() -> std::optional<Head> {
    if (wanted > read.size) return Head{.size = read.size};
    return std::nullopt;
  };

  if (read.type == kPublish && ((ByteAt(head, 0) >> 1) & 3) > 0) {
    const std::optional<uint16_t> topic_size = field(header_size, 2);
    if (!topic_size) return missing();
    const std::optional<uint16_t> id = field(header_size + 2 + *topic_size, 2);
    if (!id) return missing();
    read.id = *id;
  } else if (read.type == kPubrel) {
    const std::optional<uint16_t> id = field(header_size, 2);
    if (!id) return missing();
    read.id = *id;
  } else if (read.type == kConnack) {
    const std::optional<uint16_t> flags = field(header_size, 1);
    if (!flags) return missing();
    read.session_present = (*flags & 1) != 0;
  }
  return read;
}

constexpr uint8_t kPuback = 0x40;

int QosOf(uint8_t first_byte) { return (first_byte >> 1) & 3; }

// Where a packet goes: a message of QoS 2 already received is dropped, one of a lower QoS taken.
Session::Route RouteOf(const Head& head, uint8_t first_byte, std::set<int>& unreleased) {
  if (head.type == kConnack && !head.session_present) unreleased.clear();
  if (head.type == kPubrel) unreleased.erase(head.id);
  if (head.type != kPublish) return Session::Route::kLibrary;
  if (QosOf(first_byte) < 2) return Session::Route::kTake;
  if (head.id < 0 || unreleased.insert(head.id).second) return Session::Route::kLibrary;
  return Session::Route::kDrop;
}

// A whole PUBLISH of QoS 0 or 1 as the library would read it, or nothing for one that it would
// refuse: a topic that is empty or not UTF-8, or a packet identifier of zero. Gives the identifier
// too, which is 0 for QoS 0.
std::optional<std::pair<Message, uint16_t>> ReadPublish(std::string_view packet) {
  const auto first_byte = static_cast<uint8_t>(ByteAt(packet, 0));
  size_t header_size = 1;
  while (header_size < packet.size() && (ByteAt(packet, header_size) & 0x80) != 0) ++header_size;
  ByteReader reader(packet.substr(std::min(header_size + 1, packet.size())), ByteOrder::kBig);

  Message message{.qos = QosOf(first_byte), .retain = (first_byte & 1) != 0};
  message.topic = reader.Bytes(reader.Uint16());
  const uint16_t id = message.qos > 0 ? reader.Uint16() : 0;
  if (!reader.Check() || (message.qos > 0 && id == 0) || message.topic.empty() ||
      mosquitto_validate_utf8(message.topic.data(), static_cast<int>(message.topic.size())) !=
          MOSQ_ERR_SUCCESS) {
    return std::nullopt;
  }
  message.payload = reader.Rest();
  return std::pair(std::move(message), id);
}

// How many bytes have been written to `socket` and not yet read.
size_t Unread(int socket) {
  int count = 0;
  return ioctl(socket, FIONREAD, &count) == 0 ? static_cast<size_t>(count) : 0;
}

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

  static void Received(mosquitto* library, void* session, const mosquitto_message* message) {
    // The library has read its packet whole, and no further.
    auto* self = static_cast<Session*>(session);
    self->HandOnTaken(self->fed_ - Unread(mosquitto_socket(library)));

    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<size_t>(message->payloadlen));
    EventsOf(session).messages.push_back(
        {message->topic, std::string(payload), message->qos, message->retain});
  }
};

Result<std::unique_ptr<Session>> Session::Create(const std::string& client_id, bool clean,
                                                 size_t max_message_size) {
  static std::once_flag initialised;
  std::call_once(initialised, mosquitto_lib_init);

  auto session = std::make_unique<Session>();
  session->max_message_size_ = max_message_size;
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
  head_.clear();
  packet_left_ = 0;
  route_ = Route::kLibrary;
  taking_.clear();
  replies_.clear();
  taken_.clear();
  dropped_.clear();
  fed_ = 0;
  library_read_ = 0;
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

Status Session::Feed(std::string_view bytes) {
  std::string admitted;
  while (!bytes.empty()) {
    if (packet_left_ == 0) {
      size_t wanted = 0;
      std::optional<Head> head = ReadHead(head_, wanted);
      while (!head && !bytes.empty()) {
        const size_t count = std::min(wanted - head_.size(), bytes.size());
        head_ += bytes.substr(0, count);
        bytes.remove_prefix(count);
        head = ReadHead(head_, wanted);
      }
      if (!head) break;

      const auto first_byte = static_cast<uint8_t>(ByteAt(head_, 0));
      route_ = RouteOf(*head, first_byte, unreleased_);
      if (head->size > max_message_size_) {
        TRY(DropTooLong(head->size, head->type == kPublish ? QosOf(first_byte) : -1, head->id,
                        admitted.size()));
        route_ = Route::kDrop;
      } else if (route_ == Route::kDrop) {
        replies_.push_back(
            {.after = fed_ + admitted.size(),
             .packet =
                 ByteWriter(ByteOrder::kBig).Uint8(kPubrec).Uint8(2).Uint16(head->id).Take()});
      } else if (route_ == Route::kTake) {
        taking_ = head_;
      } else {
        admitted += head_;
      }
      packet_left_ = head->size - head_.size();
      head_.clear();
    } else {
      const size_t count = std::min(packet_left_, bytes.size());
      if (route_ == Route::kLibrary) admitted += bytes.substr(0, count);
      if (route_ == Route::kTake) taking_ += bytes.substr(0, count);
      bytes.remove_prefix(count);
      packet_left_ -= count;
    }
    if (packet_left_ == 0 && route_ == Route::kTake) EndTaking(admitted);
  }
  if (admitted.empty()) return {};
  fed_ += admitted.size();
  return near_end_->Write(admitted);
}

Status Session::DropTooLong(size_t size, int qos, int id, size_t admitted) {
  if (qos < 0 || (qos > 0 && id <= 0)) {
    return Errorf("a packet of {} bytes from the broker is longer than the {} that it may be", size,
                  max_message_size_);
  }
  // The answer to a message of QoS 2 is its PUBREC, and the library answers its PUBREL.
  if (qos == 2) unreleased_.insert(id);
  if (qos > 0) {
    replies_.push_back({.after = fed_ + admitted,
                        .packet = ByteWriter(ByteOrder::kBig)
                                      .Uint8(qos == 1 ? kPuback : kPubrec)
                                      .Uint8(2)
                                      .Uint16(static_cast<uint16_t>(id))
                                      .Take()});
  }
  dropped_.push_back(size);
  return {};
}

void Session::EndTaking(std::string& admitted) {
  route_ = Route::kLibrary;
  std::optional<std::pair<Message, uint16_t>> read = ReadPublish(taking_);
  if (!read) {
    admitted += std::exchange(taking_, {});
    return;
  }
  taking_.clear();
  auto& [message, id] = *read;
  std::string acknowledgement;
  if (message.qos == 1) {
    acknowledgement = ByteWriter(ByteOrder::kBig).Uint8(kPuback).Uint8(2).Uint16(id).Take();
  }
  taken_.push_back({fed_ + admitted.size(), std::move(message), std::move(acknowledgement)});
}

void Session::HandOn(Taken& taken) {
  if (!taken.acknowledgement.empty()) {
    const auto place = std::ranges::upper_bound(replies_, taken.after, {}, &Reply::after);
    replies_.insert(place, {taken.after, std::move(taken.acknowledgement)});
  }
  events_.messages.push_back(std::move(taken.message));
}

void Session::HandOnTaken(uint64_t position) {
  for (; !taken_.empty() && taken_.front().after < position; taken_.pop_front()) {
    HandOn(taken_.front());
  }
}

Session::Events Session::Step() {
  events_ = {};  // Messages of QoS 0 have reported themselves as published meanwhile.
  if (!taken_.empty() && taken_.front().after <= library_read_) {
    // One at a time, as the library hands them on, so that each is acknowledged once it is taken.
    HandOn(taken_.front());
    taken_.pop_front();
  } else if (library_read_ < fed_) {
    events_.outcome = Check(mosquitto_loop_read(library_.get(), 1));
    library_read_ = fed_ - Unread(mosquitto_socket(library_.get()));
  }
  events_.dropped = std::exchange(dropped_, {});
  events_.input_left = library_read_ < fed_ || !taken_.empty();
  return std::exchange(events_, {});
}

Status Session::Flush(const std::function<Status(std::string_view bytes)>& send) {
  std::array<char, kChunkSize> buffer;
  while (true) {
    if (mosquitto_want_write(library_.get())) TRY(Check(mosquitto_loop_write(library_.get(), 1)));
    size_t unread = Unread(near_end_->GetDescriptor());
    if (unread == 0) break;
    while (unread > 0) {
      const size_t count =
          TRY(near_end_->Read(std::span(buffer).first(std::min(unread, kChunkSize))));
      if (count == 0) return Error("the library's socket has closed");
      TRY(send({buffer.data(), count}));
      unread -= std::min(unread, count);
    }
    if (!mosquitto_want_write(library_.get())) break;
  }

  // What the library has answered so far comes before the answers to the packets after it.
  for (; !replies_.empty() && replies_.front().after <= library_read_; replies_.pop_front()) {
    TRY(send(replies_.front().packet));
  }
  return {};
}

}  // namespace velmor::mqtt
