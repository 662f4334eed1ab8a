/*
 * Finds the kinds that claim an EnOcean event and turns the event into a value. Registration sorts
 * each kind into one of two tables, by EEP number or by GP signature, and Validate only looks keys
 * up in them, so kinds must be registered before their events arrive. Convert does not consult the
 * tables: it decodes by the event's own profile type and lets the spec pick from the result.
 */
#include "devices/serial/enocean/reading_protocol.h"

#include <any>
#include <map>

#include "base/numbers.h"
#include "base/text.h"
#include "devices/common/decoders/fields.h"
#include "devices/serial/enocean/profiles/profile.h"

namespace velmor::enocean {
namespace {

using serial::DataPackageSpec;
using serial::EnOceanData;
using serial::EventPayload;

class Validator final : public serial::Validator {
 public:
  void RegisterDataPackageSpec(const std::string& kind_id, const DataPackageSpec& spec) override {
    // Field names are lowered so that "RORG" and "rorg" meet. Of repeated fields the last one
    // wins, and asking for a missing one yields an empty string.
    std::map<std::string, std::string> fields;
    for (const serial::Validation& validation : spec.validations) {
      fields[AsciiLower(validation.field)] = validation.value;
    }

    // Events do not tell their manufacturer, so a kind that asks for one never matches.
    if (ParseInt<uint16_t>(fields["manufacturer"], 16).value_or(0) != 0) return;

    const std::string profile_type = AsciiUpper(fields["profile"]);
    if (profile_type == kGpType) {
      by_signature_[AsciiLower(fields["channel"])].push_back(kind_id);
    } else if (profile_type == kEepType && !fields["rorg"].empty() && !fields["func"].empty()) {
      // The parts are joined as written, with no change of case, and must equal the event's text
      // exactly.
      std::string number = fields["rorg"] + "-" + fields["func"];
      if (!fields["type"].empty()) number += "-" + fields["type"];
      by_number_[number].push_back(kind_id);
    }
  }

  std::vector<std::string> Validate(const EventPayload& payload) const override {
    const auto* event = std::get_if<EnOceanData>(&payload);
    if (event == nullptr) return {};

    if (event->profile_type == kGpType) {
      return KindsUnder(by_signature_, {"any", AsciiLower(event->profile)});
    }
    const std::vector<std::string> parts = Split(event->profile, "-");
    // Both a function and a type are needed, since parts[2] is read below.
    if (event->profile_type != kEepType || parts.size() < 3) return {};

    const std::string function = parts[0] + "-" + parts[1];
    // An event "D2-32-00" is looked up as "D2-32" and then as "D2-32-00", so kinds for the whole
    // function come first in the result.
    return KindsUnder(by_number_, {function, function + "-" + parts[2]});
  }

 private:
  using Table = std::map<std::string, std::vector<std::string>>;

  static std::vector<std::string> KindsUnder(const Table& table,
                                             const std::vector<std::string>& keys) {
    std::vector<std::string> kind_ids;
    for (const std::string& key : keys) {
      const auto found = table.find(key);
      if (found != table.end()) {
        kind_ids.insert(kind_ids.end(), found->second.begin(), found->second.end());
      }
    }
    return kind_ids;
  }

  Table by_number_;     // "A5-07" for every type of a function, "A5-07-01" for one.
  Table by_signature_;  // In lower case.
};

std::optional<Value> Decode(const EnOceanData& event, std::string_view field_names) {
  if (event.profile_type == kEepType) {
    return devices::SelectFields(eep::ParseEepData(event.profile, event.data), field_names);
  }

  // The pointer form of any_cast gives null when something else is stored, and get_if passes null
  // on. An event without a generic profile thus ends in nullopt and not in an exception.
  const auto* generic = std::get_if<gp::Profile>(std::any_cast<DeviceProfile>(&event.profile_raw));
  if (event.profile_type != kGpType || generic == nullptr) return std::nullopt;
  // The field names play no part here: the profile yields all its values.
  std::optional<Object> values = generic->Values(event.data);
  if (!values) return std::nullopt;
  return Value(std::move(*values));
}

std::optional<Value> Convert(const EventPayload& payload, const DataPackageSpec& spec) {
  const auto* event = std::get_if<EnOceanData>(&payload);
  if (event == nullptr) return std::nullopt;
  return serial::PickByFields(Decode(*event, spec.output.returned), spec);
}

}  // namespace

serial::Protocol ReadingProtocol() {
  // Each call makes its own validator, so registrations are not shared between protocols.
  return {EnOceanData::kType, std::make_unique<Validator>(), Convert};
}

}  // namespace velmor::enocean
