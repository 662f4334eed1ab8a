// Joins the chunks in which ERP2 sends a message that is too long for one telegram.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "devices/serial/enocean/protocol/telegram.h"

namespace velmor::erp {

// Used by one task alone. A sequence is forgotten when it is delivered, or two seconds after its
// first chunk, so each message comes once and no more is held than two seconds can bring.
class Chainer {
 public:
  explicit Chainer(const Clock& clock) : clock_(clock) {}

  // Takes a chunk, in any order, and gives the message that it completes. Until then it fails.
  Result<Message> ParseChainedMessage(const Erp2Telegram& chunk);

 private:
  struct Sequence {
    Duration timeout{};
    std::optional<Chaining> first;
    std::map<uint8_t, std::string> pieces;  // By index.

    void Add(const Chaining& chaining, std::string_view data);
    Result<Message> Assemble(const ModuleId& originator) const;
  };

  const Clock& clock_;
  std::map<std::pair<std::string, uint8_t>, Sequence> sequences_;  // By sender and sequence code.
};

}  // namespace velmor::erp
