#include "net/http/request.h"

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/url.h"

namespace velmor::http {
namespace {

// A body read ahead, in front of the connection that it came from.
class ReplacedSource final : public RequestSource {
 public:
  ReplacedSource(std::string body, RequestSource& original)
      : body_(std::move(body)), original_(original) {}

  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = body_.copy(buffer.data(), buffer.size(), position_);
    position_ += count;
    return count;
  }
  const Context& GetContext() override { return original_.GetContext(); }
  void AbandonBody() override { original_.AbandonBody(); }

 private:
  std::string body_;
  size_t position_ = 0;
  RequestSource& original_;
};

}  // namespace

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
  request.path_ = TRY(net::UnescapePath(request.raw_path_));
  return request;
}

void Request::ReplaceBody(std::string body) {
  auto replaced = std::make_shared<ReplacedSource>(std::move(body), *source_);
  source_ = replaced.get();
  replaced_source_ = std::move(replaced);
}

void Request::SetPath(std::string path) {
  raw_path_ = net::EscapePath(path);
  path_ = std::move(path);
}

const std::string& Request::Variable(std::string_view name) const {
  static const std::string kNone;
  const auto found = variables_.find(name);
  return found != variables_.end() ? found->second : kNone;
}

void Request::SetVariable(std::string_view name, std::string value) {
  variables_.insert_or_assign(std::string(name), std::move(value));
}

Result<std::string> Request::ReadBody(size_t limit) { return ReadAll(Body(), limit); }

std::optional<uint64_t> Request::ContentLength() const {
  const std::vector<std::string_view> lengths = headers.GetList("Content-Length");
  if (lengths.empty()) return std::nullopt;
  return ToOptional(ParseInt<uint64_t>(lengths.front()));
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
  for (const auto& work : std::exchange(after_reply_, {})) work(summary);
}

}  // namespace velmor::http
