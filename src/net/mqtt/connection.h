// One network connection of a session, with the tasks that read it and keep it alive. Private to
// this folder.

#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/semaphore.h"
#include "base/task.h"
#include "net/mqtt/client.h"
#include "net/mqtt/session.h"

namespace velmor::mqtt {

// Its methods are for one thread at a time. The session and the options must outlive it.
class Connection {
 public:
  struct Sent {
    int id = 0;      // Of the packet, and so of its answer.
    Status written;  // A failure is kErrConnectionLost.
  };

  Connection(Session& session, std::unique_ptr<Transport> transport, const ClientOptions& options)
      : session_(session), transport_(std::move(transport)), options_(options) {}

  // Takes leave of the broker, within a quarter of a second.
  ~Connection();

  // Sends CONNECT, and gives the broker's return code.
  Result<int> Start(const Context& context, Version version, const Login& login);

  // Calls `queue`, which puts a packet into the session and gives its identifier, and sends the
  // packet. Fails only when nothing was queued.
  Result<Sent> Send(const Context& context, const std::function<Result<int>()>& queue);

  // Waits for the return code of the answer to a packet. Fails with kErrConnectionLost.
  Result<int> AwaitAnswer(const Context& context, int id);

  // Gives the reason of the loss, or the context's error.
  Error AwaitLoss(const Context& context);
  bool IsLost();

  // How many messages the handler has been given, and how many of them it has taken.
  uint64_t MessagesArrived() const { return messages_arrived_; }
  uint64_t MessagesTaken() const { return messages_taken_; }

 private:
  struct Intake {
    std::vector<Message> messages;
    std::string replies;  // Whole packets, to be sent only once the handler has taken the messages.
  };

  Status Receive(const Context& context);
  Status KeepAlive(const Context& context);
  Status TakeLeave(const Context& limit);

  // Writes whole packets that are not, or no longer, in the session.
  Status Write(const Context& context, std::string_view packets);

  // Lets the session take in about one packet.
  Result<Intake> Step(const Context& context);
  void NoteAnswers(const Answers& answers);

  // Ends the connection, and gives the first reason for which it was ended.
  Error Lose(const Error& reason);

  // How long the broker may stay silent, or leave a packet unread, before it is given up.
  Duration Patience() const { return options_.keep_alive + options_.ping_timeout; }

  Session& session_;
  const std::unique_ptr<Transport> transport_;
  const ClientOptions& options_;

  // Held to use the session or to write. Whenever it is free, only whole packets have been written.
  Semaphore turn_;
  bool input_left_ = false;  // In the session, of what has been read.

  std::atomic<uint64_t> messages_arrived_ = 0;
  std::atomic<uint64_t> messages_taken_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  Answers answers_;
  std::optional<Error> loss_;

  TaskGroup tasks_;
};

}  // namespace velmor::mqtt
