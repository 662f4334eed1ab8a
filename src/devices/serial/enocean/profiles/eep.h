// EnOcean Equipment Profiles: the fixed layouts in which standard sensors send their measurements.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/record.h"

namespace velmor::eep {

inline constexpr ErrorKind kErrUnsupportedProfile{"unsupported profile"};
inline constexpr ErrorKind kErrInvalidValue{"invalid value"};

// The number of a profile, whether or not its data can be decoded.
struct Profile {
  uint8_t rorg = 0;
  uint8_t func = 0;
  uint8_t type = 0;

  // As in "A5-04-01".
  std::string HexNumber() const;

  bool operator==(const Profile&) const = default;
};

// It is written as its bare value.
struct Quantity {
  double value = 0;
  std::string_view unit = {};

  void WriteTo(Output& output) const { Codec<double>::Write(output, value); }
};

// One decoded telegram; what its profile does not measure is absent. The keys are the names by
// which data descriptions select measurements.
struct Data {
  bool teach_in = false;
  std::optional<Quantity> temperature;
  std::optional<Quantity> relative_humidity;
  std::optional<Quantity> illumination;
  std::optional<Quantity> concentration;
  std::optional<Quantity> acceleration_x;
  std::optional<Quantity> acceleration_y;
  std::optional<Quantity> acceleration_z;
  std::optional<Quantity> current1;  // The channels of a current clamp.
  std::optional<Quantity> current2;
  std::optional<Quantity> current3;
  std::optional<double> meter_current;  // An electricity meter sends one of these two.
  std::optional<double> meter_cumulative;
  std::optional<int> contact;  // These three are 0 or 1.
  std::optional<int> pir_status;
  std::optional<int> vibration;

  static constexpr auto kFields = Fields(
      Field("temperature", &Data::temperature), Field("humidity", &Data::relative_humidity),
      Field("illumination", &Data::illumination), Field("co2concentration", &Data::concentration),
      Field("accelerationx", &Data::acceleration_x), Field("accelerationy", &Data::acceleration_y),
      Field("accelerationz", &Data::acceleration_z), Field("current", &Data::current1),
      Field("current1", &Data::current1), Field("current2", &Data::current2),
      Field("current3", &Data::current3), Field("amrcurrent", &Data::meter_current),
      Field("amrcumulative", &Data::meter_cumulative), Field("contact", &Data::contact),
      Field("pirstatus", &Data::pir_status), Field("vibration", &Data::vibration));
};

// The profile whose HexNumber() is exactly `name`. Fails with kErrUnsupportedProfile unless its
// data can be decoded.
Result<Profile> ProfileByName(std::string_view name);

// Decodes a telegram's user data by the profile `name`. Raw values outside their nominal range are
// scaled like any other. Fails with kErrUnsupportedProfile or devices::kErrDataTooShort.
Result<Data> ParseEepData(std::string_view name, std::string_view user_data);

// The profile that a universal teach-in query or response announces.
Result<Profile> ParseUteMessage(std::string_view user_data);

}  // namespace velmor::eep
