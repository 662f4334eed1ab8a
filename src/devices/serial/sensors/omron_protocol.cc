/*
 * Connects the sensor's frames with the descriptions that claim them. The validator files the id
 * of each kind under a record address and later finds the ids by the address of an event;
 * Convert() then decodes the data by that same address and picks the fields that the description
 * names.
 */
#include "devices/serial/sensors/omron_protocol.h"

#include <map>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/text.h"
#include "devices/common/decoders/fields.h"
#include "devices/common/decoders/omron.h"
#include "devices/serial/sensors/protocol/omron.h"

namespace velmor::sensors {
namespace {

using serial::DataPackageSpec;
using serial::EventPayload;
using serial::OmronData;

class OmronValidator final : public serial::Validator {
 public:
  void RegisterDataPackageSpec(const std::string& kind_id, const DataPackageSpec& spec) override {
    for (const serial::Validation& validation : spec.validations) {
      if (!EqualsIgnoreCase(validation.field, "cmdaddress")) continue;

      const std::string bytes = DecodeHex(validation.value).value_or("");
      ByteReader reader(bytes, ByteOrder::kBig);
      // Just the first two bytes count, high byte first: "5013FF" is filed under 0x5013. Text that
      // is not hexadecimal becomes empty and "50" gives one byte; both fail the check below and
      // file nothing.
      const uint16_t address = reader.Uint16();
      if (reader.Check()) by_address_[address].push_back(kind_id);
    }
  }

  std::vector<std::string> Validate(const EventPayload& payload) const override {
    const auto* event = std::get_if<OmronData>(&payload);
    // The lookup by at() throws for an address that is not there, so this test has to come first.
    if (event == nullptr || !by_address_.contains(event->address)) return {};
    return by_address_.at(event->address);
  }

 private:
  std::map<uint16_t, std::vector<std::string>> by_address_;
};

std::optional<Value> Convert(const EventPayload& payload, const DataPackageSpec& spec) {
  const auto* event = std::get_if<OmronData>(&payload);
  if (event == nullptr) return std::nullopt;

  const std::string& names = spec.output.returned;
  switch (event->address) {
    case omron::kLatestDataLong:
      return devices::SelectFields(devices::ParseOmronLatestDataLong(event->data), names);
    case omron::kLatestCalculationData:
      return devices::SelectFields(devices::ParseOmronCalculationData(event->data), names);
    default:
      // An address without a decoder gives no reading, even if a description has claimed it.
      return std::nullopt;
  }
}

}  // namespace

serial::Protocol OmronProtocol() {
  return {OmronData::kType, std::make_unique<OmronValidator>(), Convert};
}

}  // namespace velmor::sensors
