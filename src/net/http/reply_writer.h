// Writes a Response as HTTP/1.1. A small reply leaves in a single write.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/io.h"
#include "net/http/response.h"

namespace velmor::http {

// For one reply. `output` must outlive it.
class ReplyWriter final : private BodyWriter {
 public:
  // What the request and the connection mean for the reply.
  struct Terms {
    bool head_only = false;
    bool is_http_1_0 = false;
    bool keep_alive = false;
  };

  ReplyWriter(Writer& output, Terms terms) : output_(output), terms_(terms) {}

  // After a failure the connection must be closed.
  Status Send(const Response& response);

  // Whether the reply has left the connection fit for another request.
  bool KeepsAlive() const { return terms_.keep_alive; }

  const ReplySummary& Summary() const { return summary_; }

 private:
  Status Write(std::string_view data) override;
  Status Flush() override;

  bool AllowsBody() const;
  void AppendHead(std::string& wire);
  // Sends the head if it has not gone yet, then `whole_body` or else what has been gathered.
  Status Transmit(bool is_last, std::string_view whole_body = {});

  Writer& output_;
  Terms terms_;
  const Response* response_ = nullptr;
  std::optional<uint64_t> length_;
  ReplySummary summary_;
  std::string gathered_;
  bool head_sent_ = false;
  bool chunked_ = false;
  Status transmitted_;  // The first failure to write, which a producer may have overlooked.
};

}  // namespace velmor::http
