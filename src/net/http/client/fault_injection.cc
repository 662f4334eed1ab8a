/*
 * Answers chosen HTTP calls with a planned failure or delay, as set out in a small file that the
 * environment names. InjectedFailure loads the plan on its first call and then asks it about each
 * call through Fail. An empty optional means that nothing is injected, while a filled one holds
 * the reply or error to give instead. The plan's counters run across calls, so which call is hit
 * depends on how many matched before it.
 */
#include "net/http/client/fault_injection.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/environment.h"
#include "base/file.h"
#include "base/io.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/client/client.h"

namespace velmor::http {
namespace {

// Where a redirect elsewhere leads: a port of the loopback where nothing listens, so that a caller
// that follows it fails as at any server that is not there, and nothing leaves the host.
constexpr std::string_view kElsewhere = "https://127.0.0.1:1/elsewhere";

// A new way needs its own branch in FaultPlan::Fail as well, or it ends there as the certificate
// error.
constexpr std::string_view kWays[] = {"400", "413",      "500", "timeout",
                                      "cut", "redirect", "tls", "delay"};

// The longest that a delayed call waits for its release: a test that forgot it holds no daemon.
constexpr Duration kLongestDelay = 30s;
constexpr Duration kReleaseCheckPeriod = 10ms;

// Gives a part of the body, then fails as a connection that ends before the announced length.
class CutShortBody : public Reader {
 public:
  Result<size_t> Read(std::span<char> buffer) override {
    if (given_) return kErrUnexpectedEnd;
    given_ = true;
    buffer[0] = '{';
    return size_t{1};
  }

 private:
  bool given_ = false;
};

// The slash must follow the root directly: below "/a/b" lies "/a/b/c", but not "/a/bc" nor "/a/b"
// itself.
bool LiesBelow(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

void Record(const std::string& calls_file, std::string_view way, std::string_view method,
            std::string_view url) {
  // Appending keeps the lines of earlier calls. A failure to open or write is dropped, so the
  // injection goes ahead without its record.
  Result<File> calls = File::OpenWith(calls_file, O_WRONLY | O_CREAT | O_APPEND);
  if (calls) calls->Write(fmt::format("{} {} {}\n", way, method, url)).Ignore();
}

// The length is the caller's word and is not measured, which lets "cut" announce 64 bytes over a
// body that gives one.
StreamedReply Answer(int status, std::string_view reason, std::unique_ptr<Reader> body,
                     uint64_t length) {
  StreamedReply reply;
  reply.protocol = "HTTP/1.1";
  reply.status = status;
  reply.reason = std::string(reason);
  reply.headers.Add("Content-Type", "application/json");
  reply.headers.Add("Content-Length", std::to_string(length));
  reply.content_length = length;
  reply.body = std::move(body);
  return reply;
}

StreamedReply Refusal(int status, std::string_view reason) {
  const std::string body = R"({"error":"injected failure"})";
  const size_t length = body.size();
  return Answer(status, reason, std::make_unique<StringReader>(body), length);
}

}  // namespace

std::optional<FaultPlan> FaultPlan::FromEnvironment() {
  const std::string file = GetEnvironment("VELMOR_PEER_FAULTS");
  if (file.empty()) return std::nullopt;
  // LiesBelow looks for the slash just past the root, so a root that kept its own would match no
  // ordinary path.
  const std::string root(TrimSuffix(GetEnvironment("LOOMIX_ROOT"), "/"));
  const Result<std::string> path = AbsolutePath(file);
  if (root.empty() || !path || !LiesBelow(*path, root)) return std::nullopt;
  const Result<std::string> text = ReadFile(*path, 4096);
  if (!text) return std::nullopt;
  const std::vector<std::string> words = SplitWords(*text);
  if (words.empty() || std::find(std::begin(kWays), std::end(kWays), words[0]) == std::end(kWays)) {
    return std::nullopt;
  }
  FaultPlan plan;
  plan.way_ = words[0];
  if (words.size() > 1) plan.url_part_ = words[1];
  if (words.size() > 2) {
    if (!words[2].starts_with('@')) return std::nullopt;
    const Result<uint64_t> only = ParseInt<uint64_t>(std::string_view(words[2]).substr(1));
    // Calls are counted from 1, and zero in only_ stands for every matching call, so "@0" voids
    // the plan.
    if (!only || *only == 0) return std::nullopt;
    plan.only_ = *only;
  }
  plan.calls_file_ = *path + ".calls";
  plan.release_file_ = *path + ".release";
  return plan;
}

std::optional<Result<StreamedReply>> FaultPlan::Fail(const Context& context,
                                                     std::string_view method,
                                                     const net::Url& url) const {
  net::Url called = url;
  // The query takes no part in the match and stays out of the calls file.
  called.raw_query.clear();
  const std::string text = called.Redacted();
  if (text.find(url_part_) == std::string::npos || text.starts_with(kElsewhere)) {
    return std::nullopt;
  }
  // Matching calls count even when they are let through: with "@2" the first passes, the second is
  // hit and the third passes.
  const uint64_t number = ++*matched_;
  if (only_ != 0 && number != only_) return std::nullopt;
  // Written before any delay, so the line is there while the call is still held.
  Record(calls_file_, way_, method, text);
  if (way_ == "delay") {
    const uint64_t delayed = ++*delayed_;
    const CancelableContext waiting = context.WithTimeout(kLongestDelay);
    while (true) {
      const Result<uint64_t> released =
          ParseInt<uint64_t>(TrimSpace(ReadFile(release_file_, 64).value_or("")));
      // The release file holds how many delayed calls may go: at 2, the first two go on and the
      // third keeps waiting. It is read anew each round, so the number can be raised meanwhile.
      if (released && *released >= delayed) return std::nullopt;
      if (!waiting.Sleep(kReleaseCheckPeriod)) break;
    }
    // This asks the caller's context, not the shortened one: a caller that gave up gets its error,
    // while a call that only reached the longest delay goes on.
    if (const Status ended = context.Check(); !ended) return ended.error();
    return std::nullopt;
  }
  if (way_ == "400") return Refusal(kBadRequest, "Bad Request");
  if (way_ == "413") return Refusal(kContentTooLarge, "Request Entity Too Large");
  if (way_ == "500") return Refusal(kInternalServerError, "Internal Server Error");
  if (way_ == "timeout") return Error(kErrDeadlineExceeded, "injected time-out");
  if (way_ == "cut") return Answer(kOk, "OK", std::make_unique<CutShortBody>(), 64);
  if (way_ == "redirect") {
    StreamedReply reply = Answer(kFound, "Found", std::make_unique<StringReader>(""), 0);
    reply.headers.Add("Location", kElsewhere);
    return reply;
  }
  return Error("SSL certificate problem: injected failure");
}

std::optional<Result<StreamedReply>> InjectedFailure(const Context& context,
                                                     std::string_view method, const net::Url& url) {
  // Read once per process, so later changes to the variable or the plan file have no effect.
  static const std::optional<FaultPlan> kPlan = FaultPlan::FromEnvironment();
  if (!kPlan) return std::nullopt;
  return kPlan->Fail(context, method, url);
}

}  // namespace velmor::http
