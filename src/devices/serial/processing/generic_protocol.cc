/*
 * Matches a named value to the kinds that claim its name, and hands its data on unchanged.
 * Registration fills the map that validation searches, and both lower the case of the name.
 */
#include "devices/serial/processing/generic_protocol.h"

#include <map>

#include "base/text.h"

namespace velmor::serial {
namespace {

class GenericValidator final : public Validator {
 public:
  void RegisterDataPackageSpec(const std::string& kind_id, const DataPackageSpec& spec) override {
    for (const Validation& validation : spec.validations) {
      // Validations of other fields are ignored here. Several kinds may claim one name, and all
      // are returned in the order of their registration.
      if (!EqualsIgnoreCase(validation.field, "name")) continue;
      kinds_by_name_[AsciiLower(validation.value)].push_back(kind_id);
    }
  }

  std::vector<std::string> Validate(const EventPayload& payload) const override {
    // Null when the payload holds another type, which no kind here can claim.
    const auto* value = std::get_if<GenericData>(&payload);
    if (value == nullptr) return {};
    const auto found = kinds_by_name_.find(AsciiLower(value->name));
    return found != kinds_by_name_.end() ? found->second : std::vector<std::string>();
  }

 private:
  std::map<std::string, std::vector<std::string>> kinds_by_name_;
};

}  // namespace

Protocol GenericProtocol() {
  return {GenericData::kType, std::make_unique<GenericValidator>(), ConvertGeneric};
}

std::optional<Value> ConvertGeneric(const EventPayload& payload, const DataPackageSpec& /*spec*/) {
  const auto* value = std::get_if<GenericData>(&payload);
  if (value == nullptr) return std::nullopt;
  return value->data;
}

}  // namespace velmor::serial
