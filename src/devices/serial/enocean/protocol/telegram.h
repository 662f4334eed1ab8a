// The byte forms of radio telegrams, in the protocol's first generation (ERP1) and in its second
// (ERP2). The hub receives both, and sends only the second.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/serial/enocean/protocol/message.h"

namespace velmor::erp {

struct Erp1Telegram {
  Message message;
  uint8_t status = 0;
};

// The place of an ERP2 telegram in a chained data message.
struct Chaining {
  uint8_t sequence_code = 0;
  uint8_t index = 0;
  uint16_t total_length = 0;  // These two are told by the chunk of index 0 alone.
  Rorg rorg = Rorg::kUnknown;
};

struct Erp2Telegram {
  Message message;  // Its data is all that follows the header, the last byte included.
  ModuleId destination = {};
  std::optional<Chaining> chaining = std::nullopt;  // Present in a chunk.
  bool ends_in_checksum = false;  // As the long form does; the short one has none.
};

// What a telegram that is no chunk tells, without its checksum.
Message ContentOf(const Erp2Telegram& telegram);

Result<Erp1Telegram> ParseErp1(std::string_view bytes);
Result<Erp2Telegram> ParseErp2(std::string_view bytes);

// The long form, without a checksum. Fails for a kind of telegram or a pair of address lengths that
// its header cannot express.
Result<std::string> MarshalErp2(const Erp2Telegram& telegram);

}  // namespace velmor::erp
