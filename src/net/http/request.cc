/*
 * Builds a request from its parsed head and lets handlers read the body within bounds. Make()
 * splits the target and puts a BoundedBody in front of the connection's source; Body() and
 * ReadBody() both read through it and so share one count and one limit. ReadBody() and
 * HoldDecoded() also take room from a HeldBodies that requests may share, and add it to
 * `holding_`, which the destructor gives back. ReplaceBody() swaps the source under the same
 * BoundedBody, whose limit stays.
 */
#include "net/http/request.h"

#include <algorithm>
#include <limits>
#include <span>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/http/status.h"
#include "net/http/wire.h"
#include "net/url.h"

namespace velmor::http {
namespace {

// A body read ahead, in front of the connection that it came from.
class ReplacedSource final : public RequestSource {
 public:
  ReplacedSource(std::string body, RequestSource& original)
      : body_(std::move(body)), original_(original) {}

  // `position_` stops at the end of the text, where copy() takes nothing and the 0 tells the
  // reader that the body is over.
  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = body_.copy(buffer.data(), buffer.size(), position_);
    position_ += count;
    return count;
  }
  const Context& GetContext() override { return original_.GetContext(); }
  void AbandonBody() override { original_.AbandonBody(); }
  void AbandonReply() override { original_.AbandonReply(); }

 private:
  std::string body_;
  size_t position_ = 0;
  RequestSource& original_;
};

}  // namespace

Error HeldBodiesFull() {
  return WithStatus(kServiceUnavailable, Error("too many request bodies at once"));
}

Error BodyTooLarge() {
  return WithStatus(kContentTooLarge, Error(kErrTooLarge, "request body too large"));
}

// A failed exchange loads the newer count into `held`, so the test is repeated against it and two
// requests cannot both take the last room. Comparing with what is left avoids a sum that could
// overflow: with a capacity of 100 and 90 held, 20 is refused because only 10 are left.
bool HeldBodies::Take(size_t count) {
  size_t held = held_.load();
  do {
    if (count > capacity_ - std::min(held, capacity_)) return false;
  } while (!held_.compare_exchange_weak(held, held + count));
  return true;
}

// Callers must give no more than they took, as the unsigned count would wrap.
void HeldBodies::Give(size_t count) { held_ -= count; }

size_t HeldBodies::Left() const { return capacity_ - std::min(held_.load(), capacity_); }

// The body as handlers see it: its source, read no further than one byte past the bound, which
// tells a body at the bound from a longer one.
class Request::BoundedBody final : public Reader {
 public:
  BoundedBody(RequestSource& source, std::optional<uint64_t> declared)
      : source_(&source), declared_(declared) {}

  Result<size_t> Read(std::span<char> buffer) override {
    // This comes first because the subtraction below would wrap once `read_` is past a lowered
    // limit.
    if (TooLarge()) return BodyTooLarge();
    const uint64_t room = limit_ - read_;
    // With a limit of 10 and 4 read, a buffer of 100 is cut to 7 bytes; if all 7 come, `read_` is
    // 11 and the body is refused. Adding 1 cannot overflow, since it is done only when the room is
    // below the buffer's size.
    const size_t wanted = room < buffer.size() ? static_cast<size_t>(room) + 1 : buffer.size();
    const size_t count = TRY(source_->Read(buffer.first(wanted)));
    read_ += count;
    if (read_ > limit_) return BodyTooLarge();
    return count;
  }

  bool TooLarge() const { return read_ > limit_ || declared_.value_or(0) > limit_; }

  // The bound then counts from the start of `source`, whose whole length is `length`.
  void Restart(RequestSource& source, uint64_t length) {
    source_ = &source;
    declared_ = length;
    read_ = 0;
  }

  size_t limit_ = kDefaultMaxBodySize;

 private:
  RequestSource* source_;
  std::optional<uint64_t> declared_;
  uint64_t read_ = 0;
};

Request::Request() = default;
Request::Request(Request&& other) noexcept = default;

Request::~Request() {
  // A request that was moved from has a null `held_bodies_`, so the room is given back once, by
  // the request that took it over.
  if (held_bodies_) held_bodies_->Give(holding_);
}

Result<Request> Request::Make(std::string method, std::string target, Headers headers,
                              RequestSource& source) {
  Request request;
  request.method = std::move(method);
  request.target_ = std::move(target);
  request.headers = std::move(headers);
  request.source_ = &source;

  if (request.target_.starts_with('/') || request.target_ == "*") {
    const Halves halves = Cut(request.target_, "?");
    request.raw_path_ = halves.before;
    request.raw_query_ = halves.after;
  } else {
    const net::Url url = TRY(net::Url::Parse(request.target_));
    if (url.host.empty()) return Error("invalid request target");
    request.headers.Set("Host", url.host);
    request.raw_path_ = url.raw_path.empty() ? "/" : url.raw_path;
    request.raw_query_ = url.raw_query;
  }
  // A target "/a%20b?x=1" has by now the raw path "/a%20b" and the raw query "x=1"; only the path
  // is decoded, here to "/a b".
  request.path_ = TRY(net::UnescapePath(request.raw_path_));
  request.body_ = std::make_unique<BoundedBody>(source, request.ContentLength());
  return request;
}

void Request::ReplaceBody(std::string body) {
  const uint64_t length = body.size();
  auto replaced = std::make_shared<ReplacedSource>(std::move(body), *source_);
  body_->Restart(*replaced, length);
  source_ = replaced.get();
  replaced_source_ = std::move(replaced);
}

Reader& Request::Body() { return *body_; }

size_t Request::BodyLimit() const { return body_->limit_; }

void Request::SetBodyLimit(size_t limit) { body_->limit_ = limit; }

bool Request::PassesBodyLimit() const { return body_->TooLarge(); }

Status Request::HoldDecoded(size_t cost) {
  if (!held_bodies_) return {};
  if (!held_bodies_->Take(cost)) return HeldBodiesFull();
  holding_ += cost;
  return {};
}

size_t Request::HeldRoomLeft() const {
  return held_bodies_ ? held_bodies_->Left() : std::numeric_limits<size_t>::max();
}

void Request::ShareHeldBodies(std::shared_ptr<HeldBodies> room) {
  // What was taken goes back to the old room and the count restarts at 0, so that the new room is
  // not given bytes it never lent.
  if (held_bodies_) held_bodies_->Give(std::exchange(holding_, 0));
  held_bodies_ = std::move(room);
}

void Request::SetPath(std::string path) {
  raw_path_ = net::EscapePath(path);
  path_ = std::move(path);
}

void Request::SetWrittenPath(std::string_view written) {
  raw_path_ = net::EscapeWrittenPath(written);
  path_ = net::UnescapePathLeniently(raw_path_);
}

const std::string& Request::Variable(std::string_view name) const {
  static const std::string kNone;
  const auto found = variables_.find(name);
  return found != variables_.end() ? found->second : kNone;
}

void Request::SetVariable(std::string_view name, std::string value) {
  variables_.insert_or_assign(std::string(name), std::move(value));
}

Result<std::string> Request::ReadBody(size_t limit) {
  if (body_->TooLarge()) return BodyTooLarge();
  limit = std::min(limit, BodyLimit());
  // The text grows by doubling, never to more than one byte past the bound, and the room that it
  // takes is held for the whole of its capacity. A declared length, which has been checked against
  // the bound, lets it begin nearer its end, though never larger than a peer may claim for free.
  constexpr size_t kFirstPiece = 16 * 1024;
  constexpr size_t kLargestFirstPiece = 1 << 20;
  const size_t ceiling = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  const std::optional<uint64_t> declared = ContentLength();
  // A declared length of 1000 gives 1001 bytes, so the read that finds the end still has space and
  // the text need not grow. The header is only a hint: after ReplaceBody() it may tell another
  // length, which the doubling makes up for.
  const size_t first = std::min(
      ceiling, declared ? static_cast<size_t>(std::min<uint64_t>(*declared, kLargestFirstPiece) + 1)
                        : kFirstPiece);
  std::string body;
  size_t filled = 0;
  while (true) {
    if (filled == body.size()) {
      const size_t wanted = body.empty() ? first : std::min(body.size() * 2, ceiling);
      // Without growth the next read would get an empty span, and its 0 would pass for the end of
      // the body.
      if (wanted == body.size()) return BodyTooLarge();
      const size_t more = wanted - body.size();
      if (held_bodies_ && !held_bodies_->Take(more)) return HeldBodiesFull();
      // Counted before the resize, so that the destructor gives it back even if a later step
      // fails.
      if (held_bodies_) holding_ += more;
      body.resize(wanted);
    }
    const size_t count = TRY(Body().Read(std::span(body).subspan(filled)));
    if (count == 0) break;
    filled += count;
    if (filled > limit) return BodyTooLarge();
  }
  body.resize(filled);
  return body;
}

std::optional<uint64_t> Request::ContentLength() const {
  // The server has refused a request whose length is unclear.
  return DeclaredLength(headers).value_or(std::nullopt);
}

bool Request::HasBody() const {
  return headers.Has("Transfer-Encoding") || ContentLength().value_or(0) > 0;
}

std::optional<BasicCredentials> Request::GetBasicCredentials() const {
  const Halves authorization = Cut(headers.Get("Authorization"), " ");
  if (!EqualsIgnoreCase(authorization.before, "Basic")) return std::nullopt;
  const std::string decoded = DecodeBase64(authorization.after).value_or("");
  const Halves credentials = Cut(decoded, ":");
  if (!credentials.found) return std::nullopt;
  return BasicCredentials{std::string(credentials.before), std::string(credentials.after)};
}

void Request::AfterReply(std::function<void(const ReplySummary&)> work) {
  after_reply_.push_back(std::move(work));
}

void Request::Finish(const ReplySummary& summary) {
  // The list is taken out first, so work that calls AfterReply() adds to a new list without
  // disturbing this loop, and a second Finish() does not repeat it.
  for (const auto& work : std::exchange(after_reply_, {})) work(summary);
}

}  // namespace velmor::http
