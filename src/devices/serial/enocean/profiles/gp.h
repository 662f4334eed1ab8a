// EnOcean Generic Profiles: a device describes its own channels when it is taught in, and its
// telegrams then hold their values back to back. Only data channels are supported.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::gp {

inline constexpr ErrorKind kErrNotSupported{"not supported"};

// What one channel measures, in how many bits, and over which range.
class ChannelDefinition {
 public:
  static constexpr size_t kSize = 5;

  // Reads the definition at the start of `bytes`. Fails with kErrNotSupported for a channel of
  // flags or enumerations, and with devices::kErrDataTooShort.
  static Result<ChannelDefinition> Parse(std::string_view bytes);

  // The definition as it was received.
  const std::string& Bytes() const { return bytes_; }

  // Such as "Temperature"; "Reserved" for a code without a meaning.
  std::string_view SignalType() const;

  // The bits of one value; 0 for a reserved resolution.
  size_t DataLength() const;

  // The channel's value in a telegram's user data.
  Result<double> ActualValue(std::string_view data, size_t bit_offset) const;

  // For logs.
  std::string ToString() const;

 private:
  ChannelDefinition() = default;

  std::string bytes_;
  uint8_t signal_type_ = 0;
  uint8_t value_type_ = 0;
  uint8_t resolution_ = 0;
  double min_ = 0;
  double max_ = 0;
};

struct Profile {
  uint16_t manufacturer_id = 0;
  std::vector<ChannelDefinition> definitions;

  // The signal types of the channels, joined by "+".
  std::string Signature() const;

  // The values in a telegram's user data by signal type, numbered from 1 where several share one:
  // "Current1", "Current2". A channel of a reserved resolution is left out; data too short for
  // the channels that have a length gives no values at all.
  std::optional<Object> Values(std::string_view data) const;
};

struct TeachInRequest {
  bool bidirectional = false;
  uint8_t purpose = 0;
  Profile profile;  // Its channels end before the first that is cut short or not supported.
};

// A sender describes a handful of channels. A teach-in of more is refused: each channel costs the
// device's record and every listing and reading of it many times its five bytes.
inline constexpr size_t kMaxChannels = 128;

Result<TeachInRequest> ParseRequest(std::string_view user_data);

// The form in which a profile is stored with its device: the manufacturer in two bytes and the
// definitions as they were received, in base64.
std::string Serialize(const Profile& profile);
Result<Profile> Deserialize(std::string_view text);

}  // namespace velmor::gp
