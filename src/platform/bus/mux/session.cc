#include "platform/bus/mux/session.h"

#include <deque>

#include "base/task.h"

namespace velmor::mux {
namespace {

constexpr size_t kMaxUnread = size_t{4} * 1024 * 1024;
constexpr size_t kOutputBufferSize = 16384;
constexpr Duration kDrainLimit = 2s;

// Streams that the peer has opened and sent nothing on yet. This end's streams are opened together
// with their first bytes, so a peer that holds more than this is only taking up memory: some 900
// bytes a stream, 265 MB for the 2.4 MB of 300,000 openings. Those beyond are ended at once.
constexpr size_t kMaxStreamsWithoutData = 1024;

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
    // A read that leaves room in the buffer has emptied the socket. Unless the peer is busy, the
    // next read would find nothing and then wait, so it waits first.
    if (count && *count > 0 && *count < buffer.size()) connection_.ExpectQuiet();
    return count;
  }

 private:
  net::Stream& connection_;
  Duration silence_;
};

}  // namespace

// What has arrived for one stream. Guarded by its own mutex, which is taken after the session's
// where both are held.
struct Session::Inbox {
  // Only while it is held is there a Stream for it.
  enum class State { kNew, kHeld, kParked, kAwaitingInput };

  explicit Inbox(State initial) : state(initial) {}

  std::mutex mutex;
  State state;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  size_t unread = 0;
  bool ended = false;
  bool released = false;  // No longer in the session's table: what arrives after is dropped.

  // While input is awaited: for the stream that is made when it comes.
  Resumer resume;
  Context context;
  bool known_to_peer = false;
};

Session::Session(std::unique_ptr<net::Stream> connection, Role role, Settings settings)
    : connection_(std::move(connection)),
      settings_(settings),
      outbox_(*connection_, settings_.send_queue, settings_.stall),
      last_opened_(role == Role::kClient ? 1 : 0) {
  connection_->SetContext({});  // Its waits end when End() closes it.
  connection_->SetDeadline(kNoDeadline);
  connection_->SetWriteStallTimeout(settings_.stall);
}

Error Session::Run(const Context& context, const Acceptor& accept) {
  const Context::Subscription stop = context.OnCancel([this] { End(kErrSessionClosed); });
  TaskGroup sender;
  Status served = sender.Spawn([this](const Context&) {
    // Only a write can time out, and only when the peer has stopped taking bytes.
    const Error failure = outbox_.Run(settings_.keep_alive);
    if (failure.Is(kErrDeadlineExceeded) || failure.Is(kErrPeerStalled)) End(kErrPeerStalled);
  });
  if (served) served = ReceiveFrames(context, accept);

  End(served.error());
  ResumeAwaiting();
  const std::lock_guard lock(mutex_);
  return health_.error();
}

// Ends only with a failure to read. One to write does not count, since what a peer sent before it
// left is still to be delivered.
Status Session::ReceiveFrames(const Context& context, const Acceptor& accept) {
  WatchfulReader connection(*connection_, settings_.silence);
  BufferedReader wire(connection, kMaxFrameData);
  while (true) {
    TRY(AwaitRoom());
    Frame frame = TRY(ReadFrame(wire));
    if (auto stream = Deliver(context, std::move(frame))) accept(std::move(stream));
  }
}

Status Session::AwaitRoom() {
  if (!ended_ && unread_ < kMaxUnread) return {};
  std::unique_lock lock(mutex_);
  room_made_.wait(lock, [this] { return !health_ || unread_ < kMaxUnread; });
  return health_;
}

void Session::TakeUnread(size_t size) {
  // Only the reading thread waits for room, and only once it is full.
  if (const size_t before = unread_.fetch_sub(size);
      before >= kMaxUnread && before - size < kMaxUnread) {
    const std::lock_guard lock(mutex_);
    room_made_.notify_one();
  }
}

// Gives the frame's stream if it is now to be handed to the acceptor.
std::unique_ptr<Stream> Session::Deliver(const Context& context, Frame frame) {
  const uint32_t id = frame.stream;
  std::shared_ptr<Inbox> inbox;
  {
    std::unique_lock lock(mutex_);
    const auto found = inboxes_.find(id);
    if (frame.command == FrameCommand::kOpen && found == inboxes_.end()) {
      if (streams_without_data_ < kMaxStreamsWithoutData) {
        inboxes_[id] = std::make_shared<Inbox>(Inbox::State::kNew);
        ++streams_without_data_;
        return nullptr;
      }
      lock.unlock();
      std::string refusal;
      AppendFrame(refusal, FrameCommand::kEnd, id);
      outbox_.SendAtOnce(refusal).Ignore();  // A failed session has ended all its streams.
      return nullptr;
    }
    if (found == inboxes_.end()) return nullptr;
    inbox = found->second;
  }

  std::unique_lock lock(inbox->mutex);
  if (inbox->ended || inbox->released) return nullptr;
  if (frame.command == FrameCommand::kEnd) {
    inbox->ended = true;
  } else if (frame.command == FrameCommand::kData && !frame.data.empty()) {
    AddUnread(frame.data.size());
    inbox->unread += frame.data.size();
    inbox->pieces.push_back(std::move(frame.data));
  } else {
    return nullptr;
  }
  if (inbox->state == Inbox::State::kAwaitingInput) {
    const Resumer resume = std::move(inbox->resume);
    lock.unlock();
    resume(Resume(id, inbox));
    return nullptr;
  }
  const Inbox::State before = std::exchange(inbox->state, Inbox::State::kHeld);
  if (before == Inbox::State::kNew) --streams_without_data_;
  lock.unlock();

  if (before == Inbox::State::kHeld) {
    inbox->changed.notify_one();
  } else if (before == Inbox::State::kParked && frame.command == FrameCommand::kEnd) {
    Release(id, /*tell_peer=*/true);
  } else {
    return std::make_unique<Stream>(context, shared_from_this(), id, inbox, /*known_to_peer=*/true);
  }
  return nullptr;
}

Result<std::unique_ptr<Stream>> Session::Open(const Context& context) {
  auto inbox = std::make_shared<Inbox>(Inbox::State::kHeld);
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

bool Session::HasEnded() { return ended_; }

void Session::End(const Error& reason) {
  std::vector<std::shared_ptr<Inbox>> inboxes;
  {
    const std::lock_guard lock(mutex_);
    if (!health_) return;
    health_ = reason;
    ended_ = true;
    room_made_.notify_all();
    inboxes.reserve(inboxes_.size());
    for (const auto& [id, inbox] : inboxes_) inboxes.push_back(inbox);
  }
  // A reader that has just found the session healthy is waiting by the time its lock is free.
  for (const std::shared_ptr<Inbox>& inbox : inboxes) {
    {
      const std::lock_guard lock(inbox->mutex);
    }
    inbox->changed.notify_all();
  }
  outbox_.Shut(reason);
  connection_->Close();
}

// Not in End(), which may run where a resumer must not: in a context's cancellation. Streams given
// up after this are resumed at once.
void Session::ResumeAwaiting() {
  std::vector<std::pair<uint32_t, std::shared_ptr<Inbox>>> inboxes;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, inbox] : inboxes_) inboxes.emplace_back(id, inbox);
  }
  for (const auto& [id, inbox] : inboxes) {
    std::unique_lock lock(inbox->mutex);
    if (inbox->state != Inbox::State::kAwaitingInput) continue;
    const Resumer resume = std::move(inbox->resume);
    lock.unlock();
    resume(Resume(id, inbox));
  }
}

void Session::AwaitInput(uint32_t id, const std::shared_ptr<Inbox>& inbox, const Context& context,
                         bool known_to_peer, size_t seen, Resumer resume) {
  std::unique_lock lock(inbox->mutex);
  inbox->context = context;
  inbox->known_to_peer = known_to_peer;
  // An end of the session after this is seen by ResumeAwaiting(), which takes this lock after.
  if (!ended_ && !inbox->ended && inbox->unread <= seen) {
    inbox->state = Inbox::State::kAwaitingInput;
    inbox->resume = std::move(resume);
    return;
  }
  lock.unlock();
  resume(Resume(id, inbox));
}

std::string Session::Buffered(Inbox& inbox) {
  const std::lock_guard lock(inbox.mutex);
  std::string buffered;
  buffered.reserve(inbox.unread);
  for (const std::string& piece : inbox.pieces) buffered += piece;
  return buffered;
}

// The caller has taken the inbox out of waiting for input, and holds no lock.
std::unique_ptr<Stream> Session::Resume(uint32_t id, const std::shared_ptr<Inbox>& inbox) {
  Context context;
  bool known_to_peer = false;
  {
    const std::lock_guard lock(inbox->mutex);
    inbox->state = Inbox::State::kHeld;
    context = std::exchange(inbox->context, {});
    known_to_peer = inbox->known_to_peer;
  }
  return std::make_unique<Stream>(std::move(context), shared_from_this(), id, inbox, known_to_peer);
}

// The next piece; an empty one is the end.
Result<std::string> Session::Take(const Context& context, Inbox& inbox) {
  std::unique_lock lock(inbox.mutex);
  TRY(context.Wait(lock, inbox.changed,
                   [&] { return !inbox.pieces.empty() || inbox.ended || ended_; }));
  if (inbox.pieces.empty()) {
    if (inbox.ended) return std::string();
    lock.unlock();
    const std::lock_guard session_lock(mutex_);
    if (health_.Is(kErrEndOfStream)) return std::string();
    return health_.error();
  }

  std::string piece = std::move(inbox.pieces.front());
  inbox.pieces.pop_front();
  inbox.unread -= piece.size();
  lock.unlock();
  TakeUnread(piece.size());
  return piece;
}

bool Session::HasPeerEnded(Inbox& inbox) {
  const std::lock_guard lock(inbox.mutex);
  return inbox.ended;
}

bool Session::HasInput(Inbox& inbox) {
  const std::lock_guard lock(inbox.mutex);
  return !inbox.pieces.empty() || inbox.ended || ended_;
}

bool Session::HasAllInput(Inbox& inbox) {
  const std::lock_guard lock(inbox.mutex);
  return inbox.ended || ended_;
}

bool Session::Park(Inbox& inbox) {
  const std::lock_guard lock(inbox.mutex);
  if (!inbox.pieces.empty() || inbox.ended) return false;
  inbox.state = Inbox::State::kParked;
  return true;
}

void Session::Release(uint32_t id, bool tell_peer) {
  std::shared_ptr<Inbox> inbox;
  {
    const std::lock_guard lock(mutex_);
    inbox = std::move(inboxes_.extract(id).mapped());
  }
  size_t dropped = 0;
  {
    const std::lock_guard lock(inbox->mutex);
    inbox->released = true;
    dropped = std::exchange(inbox->unread, 0);
    inbox->pieces.clear();
  }
  TakeUnread(dropped);
  if (!tell_peer) return;

  std::string frame;
  AppendFrame(frame, FrameCommand::kEnd, id);
  // Also when the peer ended the stream first: it may be waiting for this end before it goes on.
  outbox_.SendAtOnce(frame).Ignore();  // A failed session has ended all its streams.
}

Stream::Stream(Context context, std::shared_ptr<Session> session, uint32_t id,
               std::shared_ptr<Session::Inbox> inbox, bool known_to_peer)
    : context_(std::move(context)),
      session_(std::move(session)),
      id_(id),
      inbox_(std::move(inbox)),
      known_to_peer_(known_to_peer) {}

Stream::~Stream() { Abandon(); }

Result<size_t> Stream::Read(std::span<char> buffer) {
  if (closed_) return kErrStreamClosed;
  if (input_taken_ == input_.size()) {
    input_ = TRY(TakeInput());
    input_taken_ = 0;
  }
  const size_t count = input_.copy(buffer.data(), buffer.size(), input_taken_);
  input_taken_ += count;
  return count;
}

Result<std::string> Stream::TakeInput() {
  if (wait_watcher_ == nullptr || session_->HasInput(*inbox_)) {
    return session_->Take(context_, *inbox_);
  }
  TRY(wait_watcher_->BeginWait());
  Result<std::string> piece = session_->Take(context_, *inbox_);
  wait_watcher_->EndWait();
  return piece;
}

Status Stream::Write(std::string_view data) {
  if (closed_) return kErrStreamClosed;
  while (output_.size() + data.size() >= kOutputBufferSize) {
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

  Outbox& outbox = session_->outbox_;
  Status sent = session_->HasPeerEnded(*inbox_) ? kErrStreamClosed
                : waits_for_room_               ? outbox.Send(context_, frames)
                                                : outbox.SendAtOnce(frames);
  if (sent) {
    known_to_peer_ = !end;
    return sent;
  }
  // The connection is closed at once: the write under way may go on for long at the peer's pace.
  if (sent.Is(kErrPeerStalled)) session_->End(kErrPeerStalled);
  Abandon();  // Nothing may follow a gap.
  return sent;
}

bool Stream::Park() {
  if (closed_ || input_taken_ < input_.size() || !session_->Park(*inbox_)) return false;
  closed_ = true;
  return true;
}

Status Stream::AwaitInput(size_t seen, Session::Resumer resume) {
  if (closed_) return kErrStreamClosed;
  TRY(Flush());
  closed_ = true;
  if (input_taken_ < input_.size()) {
    std::string rest = input_.substr(input_taken_);
    const std::lock_guard lock(inbox_->mutex);
    session_->AddUnread(rest.size());
    inbox_->unread += rest.size();
    inbox_->pieces.push_front(std::move(rest));
  }
  session_->AwaitInput(id_, inbox_, context_, known_to_peer_, seen, std::move(resume));
  return {};
}

std::string Stream::Buffered() { return input_.substr(input_taken_) + session_->Buffered(*inbox_); }

bool Stream::HasRoomToSend() { return session_->HasRoomToSend(); }

bool Stream::HasAllInput() { return session_->HasAllInput(*inbox_); }

void Stream::Abandon() {
  if (std::exchange(closed_, true)) return;
  output_.clear();
  session_->Release(id_, /*tell_peer=*/known_to_peer_);
}

}  // namespace velmor::mux
