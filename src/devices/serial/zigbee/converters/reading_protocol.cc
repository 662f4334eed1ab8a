#include "devices/serial/zigbee/converters/reading_protocol.h"

#include <map>
#include <utility>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/text.h"
#include "devices/serial/zigbee/converters/converters.h"
#include "devices/serial/zigbee/protocol/cluster.h"

namespace velmor::zigbee {
namespace {

using serial::DataPackageSpec;
using serial::EventPayload;
using serial::ZigbeeData;
using serial::ZigbeeDataSet;

// The events that one description claims.
struct Claim {
  std::optional<ClusterId> cluster_id;
  std::optional<AttributeId> attribute_id;
  AttributeType data_type = kTypeNoData;  // That stands for any.
  std::optional<std::string> data;        // In the order of the wire.

  bool Covers(const EventPayload& payload) const {
    if (const auto* set = std::get_if<ZigbeeDataSet>(&payload)) {
      return cluster_id == set->cluster_id && !attribute_id;
    }
    const auto* report = std::get_if<ZigbeeData>(&payload);
    return report != nullptr && cluster_id == report->cluster_id &&
           attribute_id == report->attribute_id &&
           (data_type == kTypeNoData || data_type == report->data_type) &&
           (!data || data == report->data);
  }
};

Claim ClaimOf(const DataPackageSpec& spec) {
  Claim claim;
  for (const serial::Validation& validation : spec.validations) {
    const std::string bytes = DecodeHex(validation.value).value_or("");
    if (bytes.empty()) continue;

    const std::string field = AsciiLower(validation.field);
    if (field == "datatype") claim.data_type = ByteAt(bytes, 0);
    if (field == "data") claim.data.emplace(bytes.rbegin(), bytes.rend());
    if (bytes.size() < sizeof(uint16_t)) continue;

    const uint16_t id = ByteReader(bytes, ByteOrder::kBig).Uint16();
    if (field == "clusterid") claim.cluster_id = id;
    if (field == "attributeid") claim.attribute_id = id;
  }
  return claim;
}

class ZigbeeValidator final : public serial::Validator {
 public:
  void RegisterDataPackageSpec(const std::string& kind_id, const DataPackageSpec& spec) override {
    Claim claim = ClaimOf(spec);
    if (claim.cluster_id) claims_.insert_or_assign(kind_id, std::move(claim));
  }

  std::vector<std::string> Validate(const EventPayload& payload) const override {
    std::vector<std::string> kind_ids;
    for (const auto& [kind_id, claim] : claims_) {
      if (claim.Covers(payload)) kind_ids.push_back(kind_id);
    }
    return kind_ids;
  }

 private:
  std::map<std::string, Claim> claims_;
};

std::optional<Value> Convert(const EventPayload& payload, const DataPackageSpec& spec) {
  const bool wants_endpoint = EqualsIgnoreCase(spec.output.returned, "endpoint");
  if (const auto* report = std::get_if<ZigbeeData>(&payload)) {
    if (wants_endpoint) return int64_t{report->endpoint};
    return serial::PickByFields(ConvertAttribute(*report), spec);
  }

  const auto* set = std::get_if<ZigbeeDataSet>(&payload);
  if (set == nullptr || wants_endpoint) return std::nullopt;
  return serial::PickByFields(ConvertManufacturerSpecificDataSet(*set), spec);
}

}  // namespace

serial::Protocol ReadingProtocol() {
  return {ZigbeeData::kType, std::make_unique<ZigbeeValidator>(), Convert};
}

}  // namespace velmor::zigbee
