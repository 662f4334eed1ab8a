// A blob is a small document that a client keeps on the hub: bytes in a format of its choosing, and
// metadata.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "value/value.h"

namespace velmor::control {

// The one format whose data is checked.
inline constexpr std::string_view kJsonFormat = "application/json";

struct BlobContent {
  std::string mime;
  std::string data;
};

// Metadata is cleared, then added to, then removed from.
struct BlobChange {
  std::optional<BlobContent> content;
  bool clear_metadata = false;
  Object add_metadata;
  std::vector<std::string> remove_metadata;
};

struct LayoutBlob {
  // Fails with kErrParameter, and then changes nothing, also for data or metadata that nests too
  // deeply for a listing to hold. JSON is stored compacted as it was written, so that the order of
  // its members and the spelling of its numbers stay.
  Status Apply(const BlobChange& change, const Time& now);

  std::string id;
  Object metadata;
  Time created;  // Both are times of the content; the metadata has none.
  Time updated;
  BlobContent content;
};

}  // namespace velmor::control
