#include "net/http/reply_writer.h"

#include <fmt/format.h>

#include "base/text.h"
#include "net/http/wire.h"

namespace velmor::http {
namespace {

constexpr size_t kGatherLimit = 32 * 1024;
constexpr size_t kUsualHeadSize = 256;

const std::string& CurrentDate() {
  thread_local std::chrono::sys_seconds formatted_at;
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != formatted_at || text.empty()) {
    formatted_at = now;
    text = FormatDate(now);
  }
  return text;
}

bool IsFramingHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding");
}

}  // namespace

Status ReplyWriter::Send(const Response& response) {
  response_ = &response;
  length_ = response.producer ? response.length : response.body.size();
  summary_.status = response.status;
  if (terms_.head_only || !AllowsBody()) return Transmit(false);

  // A body held whole leaves with the head, without being gathered first.
  if (!response.producer && response.body.size() <= kGatherLimit) {
    summary_.body_size = response.body.size();
    return Transmit(true, response.body);
  }
  Status produced = response.producer ? CatchExceptions([&] { return response.producer(*this); })
                                      : Write(response.body);
  if (produced && length_ && summary_.body_size != *length_) {
    produced = Error("reply is shorter than its declared length");
  }
  if (produced) {
    if (!head_sent_) length_ = summary_.body_size;
    return Transmit(true);
  }

  if (!head_sent_ && summary_.body_size == 0) {
    const ErrorMapper mapper = response.on_failure ? response.on_failure : DefaultErrorResponse;
    return Send(mapper(produced.error()));
  }
  Flush().Ignore();  // The first failure is the one to tell.
  return produced;
}

Status ReplyWriter::Write(std::string_view data) {
  TRY(transmitted_);
  if (length_ && data.size() > *length_ - summary_.body_size) {
    return Error("reply is longer than its declared length");
  }
  summary_.body_size += data.size();
  while (!data.empty()) {
    if (gathered_.size() == kGatherLimit) TRY(Flush());
    const std::string_view piece = data.substr(0, kGatherLimit - gathered_.size());
    gathered_ += piece;
    data.remove_prefix(piece.size());
  }
  return {};
}

Status ReplyWriter::Flush() { return Transmit(false); }

bool ReplyWriter::AllowsBody() const {
  const int status = response_->status;
  return status >= kOk && status != kNoContent && status != kNotModified;
}

void ReplyWriter::AppendHead(std::string& wire) {
  const Headers& headers = response_->headers;
  wire.append("HTTP/1.1 ")
      .append(fmt::format_int(response_->status).c_str())
      .append(" ")
      .append(ReasonPhrase(response_->status))
      .append("\r\n");
  for (const auto& [name, value] : headers) {
    if (!IsFramingHeader(name)) wire.append(name).append(": ").append(value).append("\r\n");
  }
  if (!headers.Has("Date")) wire.append("Date: ").append(CurrentDate()).append("\r\n");

  if (AllowsBody() && length_) {
    wire.append("Content-Length: ").append(fmt::format_int(*length_).c_str()).append("\r\n");
  } else if (AllowsBody() && !terms_.head_only) {
    // An old client knows no chunks; for it, the body ends with the connection.
    chunked_ = !terms_.is_http_1_0;
    if (chunked_) wire += "Transfer-Encoding: chunked\r\n";
    terms_.keep_alive = terms_.keep_alive && chunked_;
  }

  if (headers.HasToken("Connection", "close") || response_->status == kSwitchingProtocols) {
    terms_.keep_alive = false;
  } else if (!terms_.keep_alive) {
    wire += "Connection: close\r\n";
  } else if (terms_.is_http_1_0) {
    wire += "Connection: keep-alive\r\n";
  }
  wire += "\r\n";
}

Status ReplyWriter::Transmit(bool is_last, std::string_view whole_body) {
  TRY(transmitted_);
  const std::string_view body = whole_body.empty() ? std::string_view(gathered_) : whole_body;
  std::string wire;
  wire.reserve(kUsualHeadSize + body.size());
  if (!std::exchange(head_sent_, true)) AppendHead(wire);
  if (chunked_) {
    AppendChunk(wire, body);
    if (is_last) wire += kLastChunk;
  } else {
    wire += body;
  }
  gathered_.clear();
  transmitted_ = output_.Write(wire);
  return transmitted_;
}

}  // namespace velmor::http
