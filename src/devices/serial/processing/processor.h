// Turns the events of dongles and devices into values of data kinds, as the data descriptions say.

#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/common/link_counts.h"
#include "devices/common/processed_data.h"
#include "devices/serial/processing/protocol.h"

namespace velmor::serial {

// By the ids of their data kinds.
using Descriptions = std::map<std::string, DataDescription>;

// The descriptions in and below `folder`; of two for one kind, the later in a walk by names.
// Retired files ("*-old.sdd", "velmor-laser.sdd") and kinds without an id are passed over, and so
// is a file that cannot be read, which is logged.
Descriptions LoadSddFiles(std::string_view folder);

// All methods may be called from any thread.
class DataProcessor final : public EventObserver {
 public:
  // Called on the port's read loop, once for each kind of an event that has an enabled binding.
  using Handler = std::function<void(const devices::ProcessedData& value)>;

  // `links` must outlive the processor.
  DataProcessor(Descriptions descriptions, std::vector<Protocol> protocols,
                const devices::LinkCounts& links, Handler handler);

  // In byte order of their names.
  std::vector<devices::DataKind> DataKinds() const;

  bool ShouldNotify(std::string_view type) const override;
  void OnNotify(const Event& event) override;

 private:
  std::set<std::string> BoundKindsOf(const Event& event) const;
  std::optional<Value> Convert(const DataDescription& description,
                               const EventPayload& payload) const;

  const Descriptions descriptions_;
  const std::vector<Protocol> protocols_;
  const devices::LinkCounts& links_;
  const Handler handler_;
};

}  // namespace velmor::serial
