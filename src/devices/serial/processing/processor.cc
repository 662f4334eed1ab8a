/*
 * Loads the data descriptions and turns events into values. The constructor registers the
 * descriptions with the validators, so these are complete before an event arrives. OnNotify drops
 * events of devices without a link, asks the validators for the payload's kinds, keeps those
 * linked for that device, and converts the payload once for each kind before it calls the handler.
 */
#include "devices/serial/processing/processor.h"

#include <algorithm>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "devices/serial/processing/generic_protocol.h"
#include "devices/serial/processing/output.h"
#include "platform/log/log.h"

namespace velmor::serial {
namespace {

// Nothing is ever deleted from the folder of descriptions, so retired ones are known by name.
bool IsRetired(std::string_view file_name) {
  // The dash counts: "x-old.sdd" is retired, "old.sdd" is not.
  return EqualsIgnoreCase(file_name, "velmor-laser.sdd") ||
         EndsWithIgnoreCase(file_name, "-old.sdd");
}

}  // namespace

Descriptions LoadSddFiles(std::string_view folder) {
  Descriptions descriptions;
  for (const std::string& path : GetSddFiles(folder)) {
    if (IsRetired(BaseName(path))) continue;

    const Result<DataDescription> description = ParseSddFile(path);
    if (!description) {
      log::Error("Data Processor - Failed to parse sdd file: {} - {}", path, description.error());
    } else if (!description->data_kind.id.empty()) {
      // Assigns rather than inserts, so that a later file replaces an earlier one of the same
      // kind.
      descriptions.insert_or_assign(description->data_kind.id, *description);
    }
  }
  return descriptions;
}

DataProcessor::DataProcessor(Descriptions descriptions, std::vector<Protocol> protocols,
                             const devices::LinkCounts& links, Handler handler)
    : descriptions_(std::move(descriptions)),
      protocols_(std::move(protocols)),
      links_(links),
      handler_(std::move(handler)) {
  // The loops use the members, since the parameters have been moved from by now.
  for (const Protocol& protocol : protocols_) {
    for (const auto& [kind_id, description] : descriptions_) {
      protocol.validator->RegisterDataPackageSpec(kind_id, description.package_spec);
    }
  }
}

std::vector<devices::DataKind> DataProcessor::DataKinds() const {
  std::vector<devices::DataKind> kinds;
  for (const auto& [kind_id, description] : descriptions_) kinds.push_back(description.data_kind);
  // The map yields the kinds by id, and the stable sort keeps that order among equal names.
  std::ranges::stable_sort(kinds, {}, &devices::DataKind::name);
  return kinds;
}

bool DataProcessor::ShouldNotify(std::string_view type) const {
  return std::ranges::find(protocols_, type, &Protocol::name) != protocols_.end();
}

void DataProcessor::OnNotify(const Event& event) {
  const std::string& from = event.From();
  if (links_.DeviceLinkedCount(from) == 0) {
    log::Trace("Data Processor - Not listening to the device {}", from);
    return;
  }

  const std::set<std::string> kind_ids = BoundKindsOf(event);
  if (kind_ids.empty()) {
    log::Trace("Data Processor - No virtual device of {} listen to this payload", from);
  }
  for (const std::string& kind_id : kind_ids) {
    // `at` throws for an unknown id, so a validator may return only ids that were registered with
    // it.
    const std::optional<Value> data = Convert(descriptions_.at(kind_id), event.payload);
    if (!data) continue;
    log::Trace("Data Processor - Data processed: &{{{} {} {}}}", from, kind_id, *data);
    handler_({from, kind_id, *data});
  }
}

std::set<std::string> DataProcessor::BoundKindsOf(const Event& event) const {
  std::set<std::string> kind_ids;
  for (const Protocol& protocol : protocols_) {
    for (const std::string& kind_id : protocol.validator->Validate(event.payload)) {
      // The set keeps a kind that two validators name from being handled twice.
      if (links_.IsDeviceDataKindLinked(event.From(), kind_id)) kind_ids.insert(kind_id);
    }
  }
  return kind_ids;
}

std::optional<Value> DataProcessor::Convert(const DataDescription& description,
                                            const EventPayload& payload) const {
  const auto protocol = std::ranges::find(protocols_, description.protocol, &Protocol::name);
  // A description whose protocol is not among `protocols_` is converted as generic data.
  const Converter convert = protocol != protocols_.end() ? protocol->convert : ConvertGeneric;

  const DataPackageSpec& spec = description.package_spec;
  const std::optional<Value> value = convert(payload, spec);
  // The number may lie outside the enumerators; ConvertOutput then gives nothing, and the event is
  // skipped for this kind.
  return value ? ConvertOutput(OutputType{spec.output.type}, *value) : std::nullopt;
}

}  // namespace velmor::serial
