// The stream multiplexer: any number of independent byte streams, opened by either end, over one
// connection.
//
// There is no flow control for a single stream. A session stops reading its connection while 4 MiB
// lie unread in its streams, so whoever holds a stream must keep reading it or close it. Of the
// streams that the peer opens, at most 1024 may wait for their first bytes; one more is ended at
// once.

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "net/stream.h"
#include "platform/bus/mux/frame.h"
#include "platform/bus/mux/outbox.h"

namespace velmor::mux {

inline constexpr ErrorKind kErrSessionClosed{"session closed"};
inline constexpr ErrorKind kErrStreamClosed{"stream closed"};
inline constexpr ErrorKind kErrPeerSilent{"timeout"};

class Stream;

enum class Role { kClient, kServer };

struct Settings {
  Duration keep_alive = 10s;
  // The session ends when nothing has arrived for this long.
  Duration silence = 30s;
  // The session ends when the peer has taken no byte of what waits to be sent to it for this long,
  // or takes it so slowly that a sender waits this long for room, though it may still send: its
  // senders would otherwise wait for as long as it keeps that up.
  Duration stall = Duration::max();
  // What may wait to be sent before senders wait for the peer to take some of it. More lets a burst
  // for a peer that reads slowly pass without holding up its senders, for as much memory.
  size_t send_queue = 4 * kMaxFrameData;
};

// Is told of each wait of a stream's reads for the peer's bytes.
class WaitWatcher {
 public:
  virtual ~WaitWatcher() = default;
  // Before the wait; a failure is the read's, and the wait does not begin.
  virtual Status BeginWait() = 0;
  // After each wait that BeginWait() let begin.
  virtual void EndWait() = 0;
};

// Must be owned by a shared_ptr, which its streams share. All methods may be called from any
// thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Is handed each stream that the peer opens, as soon as there is something to read from it, and
  // again after Stream::Park(). It runs on the thread of Run() and must not wait for long.
  using Acceptor = std::function<void(std::unique_ptr<Stream>)>;

  // Is handed a stream given up with Stream::AwaitInput(), once, on the thread that found it ready.
  using Resumer = std::function<void(std::unique_ptr<Stream>)>;

  Session(std::unique_ptr<net::Stream> connection, Role role, Settings settings = {});

  // Serves the connection until the session ends, and tells why it did: kErrEndOfStream when the
  // peer left, kErrPeerSilent, kErrSessionClosed after Close() or the end of `context`, or what
  // went wrong. Accepted streams wait under `context`; what they have received stays readable.
  // kErrPeerStalled tells of a peer that stopped taking what was sent to it, or took it too slowly.
  Error Run(const Context& context, const Acceptor& accept);

  // A new stream that waits under `context`. The peer learns of it with its first bytes.
  Result<std::unique_ptr<Stream>> Open(const Context& context);

  // Whether a frame's worth would be sent without waiting, unless another sender comes first.
  bool HasRoomToSend() { return outbox_.HasRoom(); }

  // Gives what has been sent a moment to leave, before the session is ended.
  void Drain();

  void Close() { End(kErrSessionClosed); }
  bool HasEnded();

 private:
  friend class Stream;
  struct Inbox;

  Status ReceiveFrames(const Context& context, const Acceptor& accept);
  Status AwaitRoom();
  std::unique_ptr<Stream> Deliver(const Context& context, Frame frame);
  void End(const Error& reason);
  void ResumeAwaiting();

  // For the streams.
  Result<std::string> Take(const Context& context, Inbox& inbox);
  bool HasPeerEnded(Inbox& inbox);
  bool HasInput(Inbox& inbox);
  bool HasAllInput(Inbox& inbox);
  bool Park(Inbox& inbox);
  void AwaitInput(uint32_t id, const std::shared_ptr<Inbox>& inbox, const Context& context,
                  bool known_to_peer, size_t seen, Resumer resume);
  std::string Buffered(Inbox& inbox);
  std::unique_ptr<Stream> Resume(uint32_t id, const std::shared_ptr<Inbox>& inbox);
  void Release(uint32_t id, bool tell_peer);

  // What the streams hold unread, which they give back as they take it.
  void AddUnread(size_t size) { unread_.fetch_add(size); }
  void TakeUnread(size_t size);

  const std::unique_ptr<net::Stream> connection_;
  const Settings settings_;
  Outbox outbox_;

  // Guards the table of streams and the health; each stream's input has a lock of its own, so that
  // the thread that reads the connection and those that read or write a stream hold this one only
  // to find a stream, open or release one.
  std::mutex mutex_;
  std::condition_variable room_made_;
  std::unordered_map<uint32_t, std::shared_ptr<Inbox>> inboxes_;
  std::atomic<size_t> unread_ = 0;
  // Opened by the peer, which has sent nothing on them yet. Only the reading thread counts them.
  size_t streams_without_data_ = 0;
  uint32_t last_opened_;
  Status health_;
  std::atomic<bool> ended_ = false;  // Set once `health_` has failed, and read without the lock.
};

// One stream of a session, for one thread at a time. What is written is buffered until Flush() or
// Close(). Destroying a stream ends it and drops that buffer.
class Stream : public Reader, public Writer {
 public:
  // For the session's use.
  Stream(Context context, std::shared_ptr<Session> session, uint32_t id,
         std::shared_ptr<Session::Inbox> inbox, bool known_to_peer);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() override;

  // What the peer sends. It ends when the peer closes the stream or leaves. Small reads are cheap.
  Result<size_t> Read(std::span<char> buffer) override;

  // These fail with kErrStreamClosed once either end has closed the stream.
  Status Write(std::string_view data) override;
  Status Flush();

  // Sends what is buffered and ends the stream in both directions.
  Status Close();

  // For an accepted stream that has been flushed, in place of waiting for more input: gives it back
  // to the session, which closes it when the peer does or hands it to the acceptor anew when the
  // peer goes on. That spares a thread and its wake-up. This object is then of no more use. Does
  // nothing, and returns false, when there is something to read already.
  bool Park();

  // In place of waiting for more input: sends what is buffered, and gives the stream back to the
  // session, which hands it to `resume` as soon as more than `seen` bytes can be read from it or
  // HasAllInput() holds, on the thread that finds it so; at once if that is the case already. That
  // spares a thread and its wake-up while the peer takes its time. This object is then of no more
  // use. Fails, without calling `resume`, as Flush() does.
  Status AwaitInput(size_t seen, Session::Resumer resume);

  // What can be read without waiting; a copy.
  std::string Buffered();

  // Whether a frame's worth would be sent without waiting, unless another sender comes first.
  bool HasRoomToSend();

  // Whether all that can come on the stream has arrived: the peer or the session has ended it.
  bool HasAllInput();

  // From now on `watcher` is told of every read that has to wait for the peer.
  void WatchWaits(std::shared_ptr<WaitWatcher> watcher) { wait_watcher_ = std::move(watcher); }

  // While false, Write(), Flush() and Close() never wait for room to send: what the connection
  // cannot take at once is queued beyond the usual limit. For the thread that reads another
  // connection, which must not wait for this one: it checks HasRoomToSend() first and sends one
  // short message, so the queue outgrows its limit by little.
  void SetWaitsForRoom(bool waits) { waits_for_room_ = waits; }

 private:
  Status SendOutput(bool end);
  Result<std::string> TakeInput();
  void Abandon();

  const Context context_;
  const std::shared_ptr<Session> session_;
  const uint32_t id_;
  const std::shared_ptr<Session::Inbox> inbox_;
  bool known_to_peer_;
  bool closed_ = false;
  bool waits_for_room_ = true;
  std::string output_;
  std::string input_;
  size_t input_taken_ = 0;
  std::shared_ptr<WaitWatcher> wait_watcher_;
};

}  // namespace velmor::mux
