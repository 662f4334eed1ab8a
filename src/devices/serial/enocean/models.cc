/*
 * Names a device after its profile and answers later questions from that name alone. ModelName()
 * looks for a product with the same profile and, for a generic profile, the same maker; failing
 * that, it puts the prefix of the profile's family before the profile's name. The other functions
 * work back from such a name, by prefix, by the same product table or by a fragment of the name. A
 * changed prefix or product name therefore has to be carried through every table here, or the
 * lookups no longer find it.
 */
#include "devices/serial/enocean/models.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.h"

namespace velmor::enocean {
namespace {

constexpr std::string_view kEepPrefix = "EnOcean EEP";
constexpr std::string_view kGpPrefix = "EnOcean GP";

constexpr uint16_t kWatty = 0x066;
constexpr uint16_t kUrd = 0x00B;

// A row with a maker stands for a generic profile, a row without one for an EEP profile.
// ProfileTypeOfModel() tells the two families apart by this alone.
struct Product {
  std::string_view model;
  std::string_view profile_name;
  std::optional<uint16_t> manufacturer_id = std::nullopt;  // Told by generic profiles alone.
};

constexpr Product kProducts[] = {
    {"Velmor Door", "D5-00-01"},
    {"Velmor Temperature", "A5-02-05"},
    {"Pressac CO2", "A5-09-04"},
    {"EnOcean Electric AMR", "A5-12-01"},
    {"Watty Temperature", "Temperature+Temperature", kWatty},
    {"Watty MWS-01",
     "Angle+Velocity+Temperature+RelativeHumidity+Pressure+Acceleration+Acceleration+Acceleration+"
     "MagneticFieldStrength+MagneticFieldStrength+MagneticFieldStrength",
     kWatty},
    {"U_RD CWD-3-1", "Current+Current+Current", kUrd},
};

struct ModelKinds {
  std::string_view fragment;  // Anywhere in the model name.
  std::vector<std::string> kind_ids;
};

const std::vector<ModelKinds>& KindsOfModels() {
  constexpr char kGenericProfile[] = "119fed11-d5d1-4e25-8c1c-55b2156c4558";
  constexpr char kTemperatureAndHumidity[] = "def0f787-f3ab-4d21-8f2a-f3d5affc4982";
  constexpr char kIllumination[] = "2f8e0081-5183-4dd5-aef1-514a15e71bd2";

  // Searched from the top, and the first fragment found in the name wins, so a narrow fragment
  // must stand above a wider one that it contains. "EnOcean EEP A5-07" serves A5-07-01 to A5-07-03
  // alike. A profile that a product has claimed is listed under the product's name: A5-02-05 is
  // found as "Velmor Temperature".
  static const std::vector<ModelKinds> kTable = {
      {"Velmor Door", {"87e4aa4d-09b5-4db2-abe4-c639ed33795e"}},
      {"Velmor Temperature", {"7572054d-f875-46e9-8b8e-5ae05dc624a3"}},
      {"Pressac CO2", {"98130a32-9bd9-4f0b-89c1-5449e3bac526"}},
      {"Watty Temperature", {"5de48ddc-0676-403c-b155-d2d3df1b2dc8", kGenericProfile}},
      {"U_RD CWD-3-1", {"c274856d-84da-43d7-ae06-a295216c3866", kGenericProfile}},
      {"EnOcean GP", {kGenericProfile}},
      {"EnOcean Electric AMR", {"1414c193-9763-418e-94f7-59872d01a2f6"}},
      {"EnOcean EEP A5-04-01", {kTemperatureAndHumidity}},
      {"EnOcean EEP A5-04-03", {kTemperatureAndHumidity}},
      {"EnOcean EEP A5-06-02", {kIllumination}},
      {"EnOcean EEP A5-06-03", {kIllumination}},
      {"EnOcean EEP A5-07", {"61a56afd-1339-4d2d-811c-0e39dfcd5e60"}},
      {"EnOcean EEP A5-14-05", {"79b79727-5355-4f7c-81f3-6ccfbfd9fb98"}},
      {"EnOcean EEP D2-14-40", {"420a6dfe-465c-4785-99ef-534a02d78377"}},
      {"EnOcean EEP D2-14-41",
       {"e0ebb3e3-e5f5-43bf-aa84-f213a367e70f", "7ca3fde0-ccbd-40a7-bb85-22aa61e49ba9",
        "4b368c1c-0241-444c-a1ea-8fc37c6b5f30", "c8ed344f-a997-4373-872c-46c8f340e57e",
        "a7259890-c21b-477a-a4b1-f874be19f3af", "66f96477-0f1e-4182-a6f5-38922f2323de"}},
      {"EnOcean EEP D2-32", {"8698de3c-0368-4f36-b2a4-ba16d0241d4f"}},
  };
  return kTable;
}

}  // namespace

std::string ModelName(const DeviceProfile& profile) {
  const auto* generic = std::get_if<gp::Profile>(&profile);
  const std::string name = ProfileName(profile);
  for (const Product& product : kProducts) {
    // An EEP profile has no maker to compare. For a generic one, a row without a maker never
    // compares equal, which rules out the EEP rows. Temperature+Temperature from maker 0x066
    // becomes "Watty Temperature", from a maker without a row "EnOcean GP
    // Temperature+Temperature".
    const bool same_maker =
        generic == nullptr || product.manufacturer_id == generic->manufacturer_id;
    if (same_maker && product.profile_name == name) return std::string(product.model);
  }
  return fmt::format("{} {}", generic == nullptr ? kEepPrefix : kGpPrefix, name);
}

bool IsModelRecognised(std::string_view model) {
  return model.starts_with(kEepPrefix) || model.starts_with(kGpPrefix) ||
         std::ranges::count(kProducts, model, &Product::model) > 0;
}

std::optional<std::string_view> ProfileTypeOfModel(std::string_view model) {
  if (model.starts_with(kEepPrefix)) return kEepType;
  if (model.starts_with(kGpPrefix)) return kGpType;
  const auto* product = std::ranges::find(kProducts, model, &Product::model);
  if (product == std::ranges::end(kProducts)) return std::nullopt;
  return product->manufacturer_id ? kGpType : kEepType;
}

serial::Device::KindIds KindIdsOfModel(std::string_view model) {
  for (const ModelKinds& row : KindsOfModels()) {
    if (Contains(model, row.fragment)) return row.kind_ids;
  }
  return std::nullopt;
}

}  // namespace velmor::enocean
