/*
 * Reads generic profiles, in which the sender itself describes its channels, and uses them to
 * decode its later telegrams. ParseRequest() takes the maker and the channel definitions from a
 * teach-in; Values() then walks the definitions in order, cutting the data at bit offsets that add
 * up from their lengths. The order of the definitions is thus part of the profile. Serialize() and
 * Deserialize() carry a profile through Base64 text, and both ways in share one parser for the
 * definitions.
 */
#include "devices/serial/enocean/profiles/gp.h"

#include <cmath>
#include <map>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/text.h"
#include "devices/common/decoders/too_short.h"

namespace velmor::gp {
namespace {

using devices::kErrDataTooShort;

constexpr uint64_t kDataChannel = 1;

// These tables are indexed by code. Code 0 is reserved, like every code beyond a table's end.
constexpr std::string_view kSignalTypes[] = {"Reserved",
                                             "Acceleration",
                                             "Angle",
                                             "AngularVelocity",
                                             "Area",
                                             "Concentration",
                                             "Current",
                                             "Distance",
                                             "ElectricFieldStrength",
                                             "Energy",
                                             "Number",
                                             "Force",
                                             "Frequency",
                                             "HeatFluxDensity",
                                             "Impulse",
                                             "LuminanceIntensity",
                                             "MagneticFieldStrength",
                                             "Mass",
                                             "MassDensity",
                                             "MassFlow",
                                             "Power",
                                             "Pressure",
                                             "RelativeHumidity",
                                             "Resistance",
                                             "Temperature",
                                             "Time",
                                             "Torque",
                                             "Velocity",
                                             "Voltage",
                                             "Volume",
                                             "VolumetricFlow"};
constexpr std::string_view kValueTypes[] = {"Reserved", "Current value", "Set point absolute",
                                            "Set point relative"};
constexpr size_t kResolutions[] = {0, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32};
constexpr double kScalings[] = {0,   1,   10,  100,  1e3,  1e4,  1e5,
                                1e6, 1e7, 0.1, 0.01, 1e-3, 1e-6, 1e-9};

// A code past the end gets row 0, so unknown codes act as reserved ones: a resolution code of 13
// gives 0 bits, a scaling code of 14 a factor of 0.
template <typename Row, size_t kRows>
Row ByCode(const Row (&table)[kRows], uint64_t code) {
  return table[code < kRows ? code : 0];
}

// One end of a channel's range: a signed byte and the code of its multiplier.
double ReadBound(ByteReader& reader) {
  // Read in a statement of its own because the byte comes before the multiplier's code, and C++
  // does not fix the order in which the operands of a product are evaluated. D8 with code 1 is -40
  // * 1 = -40.
  const int8_t engineering_value = reader.Int8();
  return ByCode(kScalings, reader.Bits(4)) * engineering_value;
}

std::vector<ChannelDefinition> ParseDefinitions(std::string_view bytes) {
  std::vector<ChannelDefinition> definitions;
  // Ends at the first definition that does not parse, be it cut short or not a data channel, and
  // keeps those before it. Nothing after that point is looked at, and no error is reported. Empty
  // input gives an empty list.
  while (const Result<ChannelDefinition> definition = ChannelDefinition::Parse(bytes)) {
    definitions.push_back(*definition);
    bytes.remove_prefix(ChannelDefinition::kSize);
  }
  return definitions;
}

}  // namespace

Result<ChannelDefinition> ChannelDefinition::Parse(std::string_view bytes) {
  if (bytes.size() < 2) return kErrDataTooShort;

  ByteReader reader(bytes, ByteOrder::kBig);
  // The kind of channel is tested before the full length is asked for, so a short definition of
  // another kind is reported as not supported rather than as too short.
  if (reader.Bits(2) != kDataChannel) return kErrNotSupported;
  if (bytes.size() < kSize) return kErrDataTooShort;

  ChannelDefinition definition;
  definition.bytes_ = bytes.substr(0, kSize);
  // The fields must be read in this order. With the two bits of the channel kind they take 2 + 8 +
  // 2 + 4 + 12 + 12 = 40 bits.
  definition.signal_type_ = reader.Uint8();
  definition.value_type_ = static_cast<uint8_t>(reader.Bits(2));
  definition.resolution_ = static_cast<uint8_t>(reader.Bits(4));
  definition.min_ = ReadBound(reader);
  definition.max_ = ReadBound(reader);
  return definition;
}

std::string_view ChannelDefinition::SignalType() const {
  return ByCode(kSignalTypes, signal_type_);
}

// In bits; 0 means that the resolution is reserved and the channel has no readable value.
size_t ChannelDefinition::DataLength() const { return ByCode(kResolutions, resolution_); }

Result<double> ChannelDefinition::ActualValue(std::string_view data, size_t bit_offset) const {
  const size_t bits = DataLength();
  if (bits == 0) return Error("inapplicable resolution");

  ByteReader reader(data, ByteOrder::kBig);
  // Compares the width alone, without the offset. A reading that starts inside the data but runs
  // past its end is caught by the Check() below.
  if (reader.RemainingBits() < bits) return kErrDataTooShort;
  reader.SkipBits(bit_offset);
  // With 8 bits and a range of -40 to 60, raw 128 is half the span: 100 * 128 / 256 - 40 = 10.
  const auto raw = static_cast<double>(reader.Bits(bits));
  TRY(reader.Check(), "read data bits failed");

  // A share of 2^bits, so the largest raw value stays just below the maximum.
  return (max_ - min_) * std::ldexp(raw, -static_cast<int>(bits)) + min_;
}

std::string ChannelDefinition::ToString() const {
  const std::string resolution =
      DataLength() == 0 ? "Resserved" : fmt::format("{} bit", DataLength());
  return fmt::format(
      "ChannelDefinition: [Type: Data, Signal: {}, Purpose: {}, Resolution: {}, Range: "
      "{:.2f}:{:.2f}]",
      SignalType(), ByCode(kValueTypes, value_type_), resolution, min_, max_);
}

// Channel order and repeats count: two thermometers give "Temperature+Temperature". Channels with
// a reserved resolution are named as well, although Values() skips them.
std::string Profile::Signature() const {
  std::vector<std::string_view> signal_types;
  signal_types.reserve(definitions.size());
  for (const ChannelDefinition& definition : definitions) {
    signal_types.push_back(definition.SignalType());
  }
  return Join(signal_types, "+");
}

// Gives nothing if any channel cannot be read, or if no channel has a usable resolution.
std::optional<Object> Profile::Values(std::string_view data) const {
  std::map<std::string_view, std::vector<double>> by_signal_type;
  size_t bit_offset = 0;
  for (const ChannelDefinition& definition : definitions) {
    // Such a channel takes up no bits, so the offset stays where it is for the next one.
    if (definition.DataLength() == 0) continue;
    // A telegram cut short: its first channels would pass for the whole reading of a sender with
    // fewer of them.
    const Result<double> value = definition.ActualValue(data, bit_offset);
    if (!value) return std::nullopt;
    by_signal_type[definition.SignalType()].push_back(*value);
    bit_offset += definition.DataLength();
  }
  if (by_signal_type.empty()) return std::nullopt;

  Object values;
  for (const auto& [signal_type, group] : by_signal_type) {
    for (size_t index = 0; index < group.size(); ++index) {
      // A signal type that occurs once keeps its plain name; otherwise all of its channels are
      // numbered from 1 in the order of their definitions: "Temperature1", "Temperature2".
      const std::string number = group.size() == 1 ? "" : std::to_string(index + 1);
      values[std::string(signal_type) + number] = group[index];
    }
  }
  return values;
}

Result<TeachInRequest> ParseRequest(std::string_view user_data) {
  ByteReader reader(user_data, ByteOrder::kBig);
  TeachInRequest request;
  // The header is 11 + 2 + 1 + 2 = 16 bits, so the definitions start on a whole byte. Maker 0x066
  // arrives as 0C C0 when the five bits after it are clear.
  request.profile.manufacturer_id = static_cast<uint16_t>(reader.Bits(11));
  reader.SkipBits(2);
  request.bidirectional = reader.Bit();
  request.purpose = static_cast<uint8_t>(reader.Bits(2));
  // Checked once for all the reads above, and before Rest() is used.
  if (!reader.Check()) return kErrDataTooShort;

  request.profile.definitions = ParseDefinitions(reader.Rest());
  if (const size_t count = request.profile.definitions.size(); count > kMaxChannels) {
    return Errorf("{} channels are described, at most {} are taken", count, kMaxChannels);
  }
  return request;
}

// The maker takes a full 16 bits here, not the 11 of a teach-in, so 0x066 is stored as 00 66 and
// this form cannot be given to ParseRequest(). The direction and purpose of the request are not
// stored.
std::string Serialize(const Profile& profile) {
  ByteWriter writer(ByteOrder::kBig);
  writer.Uint16(profile.manufacturer_id);
  for (const ChannelDefinition& definition : profile.definitions) writer.Bytes(definition.Bytes());
  return EncodeBase64(writer.Data());
}

Result<Profile> Deserialize(std::string_view text) {
  const std::string bytes = TRY(DecodeBase64(text));
  ByteReader reader(bytes, ByteOrder::kBig);
  const uint16_t manufacturer_id = reader.Uint16();
  // Fewer than two bytes cannot hold the maker. Two bytes alone are accepted and give a profile
  // without channels.
  if (!reader.Check()) return Error("invalid profile data");
  return Profile{manufacturer_id, ParseDefinitions(reader.Rest())};
}

}  // namespace velmor::gp
