#include "platform/bus/mux/session.h"

#include <deque>

#include "base/task.h"

namespace velmor::mux {
namespace {

constexpr size_t kMaxUnread = size_t{4} * 1024 * 1024;
constexpr Duration kDrainLimit = 2s;

// The client's identifiers are odd and the server's even; neither uses 0 or 1.
constexpr uint32_t kFirstStreamId = 2;

// Reads a connection, and fails when it stays silent for too long.
class WatchfulReader : public Reader {
 public:
  WatchfulReader(net::Stream& connection, Duration silence)
      : connection_(connection), silence_(silence) {}

  Result<size_t> Read(std::span<char> buffer) override {
    connection_.SetReadDeadline(DeadlineAfter(silence_));
    Result<size_t> count = connection_.Read(buffer);
    if (count.Is(kErrDeadlineExceeded)) return kErrPeerSilent;
    return count;
  }

 private:
  net::Stream& connection_;
  Duration silence_;
};

}  // namespace

// What has arrived for one stream. Guarded by the session's mutex.
struct Session::Inbox {
  std::condition_variable changed;
  std::deque<std::string> pieces;
  size_t taken = 0;  // Of the first piece.
  size_t unread = 0;
  bool ended = false;
};

Session::Session(std::unique_ptr<net::Stream> connection, Role role, Timing timing)
    : connection_(std::move(connection)),
      timing_(timing),
      outbox_(*connection_),
      last_opened_(role == Role::kClient ? 1 : 0) {
  connection_->SetContext({});  // Its waits end when End() closes it.
  connection_->SetDeadline(kNoDeadline);
}

Error Session::Run(const Context& context, const Acceptor& accept) {
  const Context::Subscription stop = context.OnCancel([this] { End(kErrSessionClosed); });
  TaskGroup sender;
  Status served = sender.Spawn([this](const Context&) { outbox_.Run(timing_.keep_alive); });
  if (served) served = ReceiveFrames(context, accept);

  End(served.error());
  const std::lock_guard lock(mutex_);
  return health_.error();
}

// Ends only with a failure to read. One to write does not count, since what a peer sent before it
// left is still to be delivered.
Status Session::ReceiveFrames(const Context& context, const Acceptor& accept) {
  WatchfulReader connection(*connection_, timing_.silence);
  BufferedReader wire(connection, kMaxFrameData);
  while (true) {
    TRY(AwaitRoom());
    Frame frame = TRY(ReadFrame(wire));
    if (frame.command == FrameCommand::kOpen) {
      if (std::unique_ptr<Stream> stream = Admit(context, frame.stream)) accept(std::move(stream));
    } else if (frame.command != FrameCommand::kKeepAlive) {
      Deliver(std::move(frame));
    }
  }
}

Status Session::AwaitRoom() {
  std::unique_lock lock(mutex_);
  room_made_.wait(lock, [this] { return !health_ || unread_ < kMaxUnread; });
  return health_;
}

std::unique_ptr<Stream> Session::Admit(const Context& context, uint32_t id) {
  auto inbox = std::make_shared<Inbox>();
  const std::lock_guard lock(mutex_);
  if (!inboxes_.emplace(id, inbox).second) return nullptr;
  return std::make_unique<Stream>(context, shared_from_this(), id, std::move(inbox), true);
}

void Session::Deliver(Frame frame) {
  std::unique_lock lock(mutex_);
  const auto found = inboxes_.find(frame.stream);
  if (found == inboxes_.end() || found->second->ended) return;

  const std::shared_ptr<Inbox> inbox = found->second;
  if (frame.command == FrameCommand::kEnd) {
    inbox->ended = true;
  } else if (!frame.data.empty()) {
    unread_ += frame.data.size();
    inbox->unread += frame.data.size();
    inbox->pieces.push_back(std::move(frame.data));
  }
  lock.unlock();
  inbox->changed.notify_one();
}

Result<std::unique_ptr<Stream>> Session::Open(const Context& context) {
  auto inbox = std::make_shared<Inbox>();
  const std::lock_guard lock(mutex_);
  if (!health_) return health_.error();

  // A busy session uses up its identifiers within days, so they wrap around.
  do {
    last_opened_ += 2;
  } while (last_opened_ < kFirstStreamId || !inboxes_.emplace(last_opened_, inbox).second);
  return std::make_unique<Stream>(context, shared_from_this(), last_opened_, inbox, false);
}

void Session::Drain() {
  outbox_.Drain(Context().WithTimeout(kDrainLimit)).Ignore();  // The session ends either way.
}

bool Session::HasEnded() {
  const std::lock_guard lock(mutex_);
  return !health_;
}

void Session::End(const Error& reason) {
  {
    const std::lock_guard lock(mutex_);
    if (!health_) return;
    health_ = reason;
    room_made_.notify_all();
    for (const auto& [id, inbox] : inboxes_) inbox->changed.notify_all();
  }
  outbox_.Shut(reason);
  connection_->Close();
}

Result<size_t> Session::Take(const Context& context, Inbox& inbox, std::span<char> buffer) {
  std::unique_lock lock(mutex_);
  TRY(context.Wait(lock, inbox.changed,
                   [&] { return inbox.unread > 0 || inbox.ended || !health_; }));
  if (inbox.unread == 0 && !inbox.ended && !health_.Is(kErrEndOfStream)) return health_.error();

  size_t count = 0;
  while (count < buffer.size() && !inbox.pieces.empty()) {
    const std::string& piece = inbox.pieces.front();
    const size_t copied = piece.copy(&buffer[count], buffer.size() - count, inbox.taken);
    count += copied;
    inbox.taken += copied;
    if (inbox.taken == piece.size()) {
      inbox.pieces.pop_front();
      inbox.taken = 0;
    }
  }
  inbox.unread -= count;
  unread_ -= count;
  room_made_.notify_one();
  return count;
}

bool Session::HasPeerEnded(const Inbox& inbox) {
  const std::lock_guard lock(mutex_);
  return inbox.ended;
}

void Session::Forget(uint32_t id) {
  const std::lock_guard lock(mutex_);
  unread_ -= inboxes_.extract(id).mapped()->unread;
  room_made_.notify_one();
}

Stream::Stream(Context context, std::shared_ptr<Session> session, uint32_t id,
               std::shared_ptr<Session::Inbox> inbox, bool known_to_peer)
    : context_(std::move(context)),
      session_(std::move(session)),
      id_(id),
      inbox_(std::move(inbox)),
      known_to_peer_(known_to_peer) {}

Stream::~Stream() { Abandon(); }

Result<size_t> Stream::Source::Read(std::span<char> buffer) {
  if (stream_.closed_) return kErrStreamClosed;
  return stream_.session_->Take(stream_.context_, *stream_.inbox_, buffer);
}

Status Stream::Write(std::string_view data) {
  if (closed_) return kErrStreamClosed;
  while (output_.size() + data.size() >= kBufferSize) {
    const std::string_view fitting = data.substr(0, kMaxFrameData - output_.size());
    output_ += fitting;
    data.remove_prefix(fitting.size());
    TRY(Flush());
  }
  output_ += data;
  return {};
}

Status Stream::Flush() { return output_.empty() ? Status() : SendOutput(/*end=*/false); }

Status Stream::Close() {
  Status sent = output_.empty() ? Status() : SendOutput(/*end=*/true);
  Abandon();
  return sent;
}

// The frames that open and end the stream share a write with the data.
Status Stream::SendOutput(bool end) {
  std::string frames;
  if (!known_to_peer_) AppendFrame(frames, FrameCommand::kOpen, id_);
  AppendFrame(frames, FrameCommand::kData, id_, output_);
  if (end) AppendFrame(frames, FrameCommand::kEnd, id_);
  output_.clear();

  Status sent =
      session_->HasPeerEnded(*inbox_) ? kErrStreamClosed : session_->outbox_.Send(context_, frames);
  if (sent) {
    known_to_peer_ = !end;
  } else {
    Abandon();  // Nothing may follow a gap.
  }
  return sent;
}

void Stream::Abandon() {
  if (std::exchange(closed_, true)) return;
  output_.clear();
  session_->Forget(id_);
  if (!known_to_peer_) return;

  std::string frame;
  AppendFrame(frame, FrameCommand::kEnd, id_);
  session_->outbox_.SendControl(frame).Ignore();  // A failed session has ended all its streams.
}

}  // namespace velmor::mux
