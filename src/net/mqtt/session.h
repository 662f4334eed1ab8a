// The MQTT protocol without its I/O: bytes from the broker go in, and events and bytes for the
// broker come out. Private to this folder.
//
// libmosquitto does the work. It insists on a socket of its own dialling, where it has no
// WebSocket and cannot be interrupted, so it is given a private unix socket whose other end is held
// here.

#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/mqtt/message.h"
#include "net/stream.h"

struct mosquitto;

namespace velmor::mqtt {

enum class Version { k311, k31 };

// The return codes of the broker's answers by packet identifier; zero is consent.
using Answers = std::map<int, int>;

// Stands for CONNECT, which has no identifier, among the answers.
inline constexpr int kConnectId = 0;

// Outlasts connections, so that the exchanges which one left unfinished go on in the next. For one
// thread at a time.
class Session {
 public:
  // Where a packet from the broker goes, which is for the library to decide.
  enum class Route { kLibrary, kDrop, kTake };

  // The most that Feed() takes at once.
  static constexpr size_t kChunkSize = 16 * 1024;

  struct Events {
    Answers answers;
    std::vector<Message> messages;
    std::vector<size_t> dropped;  // The sizes of the messages dropped for their length.
    Status outcome;  // A failure ends the connection. The answers may tell more of why.
    bool input_left = false;
  };

  // A message whose packet is longer than `max_message_size` is dropped and acknowledged.
  static Result<std::unique_ptr<Session>> Create(const std::string& client_id, bool clean,
                                                 size_t max_message_size);

  // Each of these queues a packet, and gives the identifier of its answer. Connect() begins a new
  // connection.
  Result<int> Connect(Version version, const Login& login, std::chrono::seconds keep_alive);
  Result<int> Subscribe(const std::string& filter, int qos);
  Result<int> Publish(const Message& message);

  // Takes bytes from the broker. Step() then works through them, a packet or so at a time, for as
  // long as it reports input left. Fails for a packet other than a message that is longer than
  // messages may be.
  Status Feed(std::string_view bytes);
  Events Step();

  // Hands all queued packets to `send`, in pieces.
  Status Flush(const std::function<Status(std::string_view bytes)>& send);

 private:
  struct Callbacks;

  std::unique_ptr<mosquitto, void (*)(mosquitto*)> library_{nullptr, nullptr};
  std::unique_ptr<net::Stream> near_end_;
  size_t max_message_size_ = 0;
  Events events_;

  // The library would take a message of QoS 2 that the broker sends again, because it never got
  // the PUBREC, for a second one, and hand it on at a later PUBREL as well. So the packets from the
  // broker are followed here, and such a repetition is answered without the library. Messages of
  // QoS 0 and 1 are read here too, for the library would take each through its socket and back,
  // which costs more system calls than the rest of their way to the handler.
  struct Reply {
    uint64_t after = 0;  // The bytes that the library must have read first, to keep the order.
    std::string packet;
  };
  struct Taken {
    uint64_t after = 0;  // As for a reply.
    Message message;
    std::string acknowledgement;  // Sent once the message has been handed on; none for QoS 0.
  };

  // Drops a message that is too long, and queues the answer that acknowledges it.
  // `id` is the message's packet identifier, or -1 when it has none; `admitted` counts the bytes
  // that go to the library before the answer.
  Status DropTooLong(size_t size, int qos, int id, size_t admitted);

  // Ends the packet being taken: as a message, or, when it is malformed, given to the library,
  // which refuses it.
  void EndTaking(std::string& admitted);
  // Moves a message to the events, and lets its acknowledgement go with the replies.
  void HandOn(Taken& taken);
  // Hands on the messages taken before `position` of the library's input.
  void HandOnTaken(uint64_t position);

  std::string head_;               // Of the packet now coming in, until it is known what it is.
  size_t packet_left_ = 0;         // Of the packet now coming in, once it is known.
  Route route_ = Route::kLibrary;  // Of the rest of that packet.
  std::string taking_;             // The packet being taken, so far.
  std::set<int> unreleased_;       // Identifiers of messages of QoS 2 that await their PUBREL.
  std::deque<Reply> replies_;
  std::deque<Taken> taken_;
  std::vector<size_t> dropped_;  // Since the last Step().
  uint64_t fed_ = 0;             // Bytes given to the library on this connection.
  uint64_t library_read_ = 0;    // Of those, the bytes that it has read.
};

}  // namespace velmor::mqtt
