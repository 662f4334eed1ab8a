/*
 * Decodes the user data of standard sensor telegrams into measurements. One table ties each
 * profile number to the frame it needs and to the function that reads its bit fields;
 * ParseEepData() finds the row by name, checks the length, reads the teach-in bit and then runs
 * the function. These functions do not check the length themselves, so the size in a row must
 * cover every bit that its function reads. ParseUteMessage() works without the table: it takes a
 * profile number out of a teach-in message, whether or not a row exists for it.
 */
#include "devices/serial/enocean/profiles/eep.h"

#include <cstddef>

#include "base/bytes.h"
#include "base/exact_decimal.h"
#include "devices/common/decoders/too_short.h"

namespace velmor::eep {
namespace {

constexpr std::string_view kCelsius = "degC";
constexpr std::string_view kPercent = "%";
constexpr std::string_view kLux = "lx";

// User data by bit offset, as the profile tables give it: 0 is the top bit of the first byte.
class Bits {
 public:
  // Keeps only a view, so the user data must outlive this object.
  explicit Bits(std::string_view data) : data_(data) {}

  // Each call starts a new reader at the first byte, so fields can be read in any order and may
  // overlap. An overrun is not reported to the caller.
  int64_t Number(size_t offset, size_t size) const {
    ByteReader reader(data_, ByteOrder::kBig);
    reader.SkipBits(offset);
    return static_cast<int64_t>(reader.Bits(size));
  }

  bool Flag(size_t offset) const { return Number(offset, 1) != 0; }

 private:
  std::string_view data_;
};

// Maps 0..`raw_max` onto `min`..`max`. Stored readings carry the last digits that a decimal slope
// of 16 places gives, so this must not become a calculation in doubles.
double Scale(int64_t raw, int64_t raw_max, double min, double max) {
  // The slope is rounded before it is multiplied, and that makes the last digits: 100 / 255
  // becomes 0.3921568627450980, and 255 times that is 99.99999999999999, not 100.
  constexpr unsigned kSlopePlaces = 16;

  const ExactDecimal low = ExactDecimal::FromDouble(min).value();
  const ExactDecimal high = ExactDecimal::FromDouble(max).value();
  return ((high - low).DivideRounded(raw_max, kSlopePlaces) * raw + low).ToDouble();
}

// The same mapping in doubles, for the two temperatures that are defined so.
double ScaleBinary(int64_t raw, int64_t raw_min, int64_t raw_max, double min, double max) {
  // `raw_min` may be the larger one, for sensors whose raw value falls as the reading rises. With
  // 255 and 0 mapped onto 0 and 40, raw 128 gives (128 - 255) * (-40 / 255), about 19.92.
  const double slope = (max - min) / static_cast<double>(raw_max - raw_min);
  return static_cast<double>(raw - raw_min) * slope + min;
}

void DecodeA50205(const Bits& bits, Data& data) {
  data.temperature = {ScaleBinary(bits.Number(16, 8), 255, 0, 0, 40), kCelsius};
}

void DecodeA50401(const Bits& bits, Data& data) {
  // Without a thermometer the temperature is 0 but keeps its unit, unlike in DecodeA50904().
  const bool has_thermometer = bits.Flag(30);
  data.relative_humidity = {Scale(bits.Number(8, 8), 250, 0, 100), kPercent};
  data.temperature = {has_thermometer ? ScaleBinary(bits.Number(16, 8), 0, 250, 0, 40) : 0,
                      kCelsius};
}

void DecodeA50403(const Bits& bits, Data& data) {
  data.relative_humidity = {Scale(bits.Number(0, 8), 255, 0, 100), kPercent};
  // The ten bits are the low two of the second byte and all of the third: 03 FF is raw 1023, the
  // top of the range.
  data.temperature = {Scale(bits.Number(14, 10), 1023, -20, 60), kCelsius};
}

void DecodeA50602(const Bits& bits, Data& data) {
  // The last bit picks both the byte and its range: when clear, the third byte in steps of 4 lx;
  // when set, the second byte in steps of 2 lx.
  const bool wide_range = !bits.Flag(31);
  const double lux =
      wide_range ? Scale(bits.Number(16, 8), 255, 0, 1020) : Scale(bits.Number(8, 8), 255, 0, 510);
  data.illumination = {lux, kLux};
}

void DecodeA50603(const Bits& bits, Data& data) {
  // The second byte and the top two bits of the third: FA 3F is 250 * 4 + 0 = 1000.
  data.illumination = {Scale(bits.Number(8, 10), 1000, 0, 1000), kLux};
}

void DecodeA50701(const Bits& bits, Data& data) { data.pir_status = bits.Number(16, 8) >= 128; }

void DecodeA50702(const Bits& bits, Data& data) { data.pir_status = bits.Flag(24); }

void DecodeA50703(const Bits& bits, Data& data) {
  DecodeA50603(bits, data);
  DecodeA50702(bits, data);
}

// A sensor that is not fitted reads 0, without a unit.
void DecodeA50904(const Bits& bits, Data& data) {
  const bool has_hygrometer = bits.Flag(29);
  const bool has_thermometer = bits.Flag(30);
  data.relative_humidity =
      has_hygrometer ? Quantity{Scale(bits.Number(0, 8), 200, 0, 100), kPercent} : Quantity{};
  data.concentration = {Scale(bits.Number(8, 8), 255, 0, 2550), "ppm"};
  data.temperature =
      has_thermometer ? Quantity{Scale(bits.Number(16, 8), 255, 0, 51), kCelsius} : Quantity{};
}

void DecodeA51201(const Bits& bits, Data& data) {
  constexpr double kDivisors[] = {1, 10, 100, 1000};

  std::optional<double>& reading = bits.Flag(29) ? data.meter_current : data.meter_cumulative;
  // The last two bits pick the divisor, so the index cannot leave the table. 00 10 00 09 is 4096 /
  // 10 = 409.6 on the cumulative meter; 00 10 00 0F is 4096 / 1000 = 4.096 as current.
  reading = static_cast<double>(bits.Number(0, 24)) / kDivisors[bits.Number(30, 2)];
}

void DecodeA51405(const Bits& bits, Data& data) { data.vibration = bits.Flag(30); }

void DecodeD21440(const Bits& bits, Data& data) {
  const auto acceleration = [&bits](size_t offset) {
    return Quantity{Scale(bits.Number(offset, 10), 1000, -2.5, 2.5), "g"};
  };
  data.temperature = {Scale(bits.Number(0, 10), 1000, -40, 60), kCelsius};
  data.relative_humidity = {Scale(bits.Number(10, 8), 200, 0, 100), kPercent};
  data.illumination = {Scale(bits.Number(18, 17), 100000, 0, 100000), kLux};
  // Bits 35 and 36 are not read. Raw 500 is 0 g and raw 700 is 1 g. The last axis ends at bit 66,
  // just before the contact bit that DecodeD21441() adds.
  data.acceleration_x = acceleration(37);
  data.acceleration_y = acceleration(47);
  data.acceleration_z = acceleration(57);
}

void DecodeD21441(const Bits& bits, Data& data) {
  DecodeD21440(bits, data);
  data.contact = bits.Flag(67);
}

// `kChannels` may be 3 at most, the number of fields in `currents`.
template <size_t kChannels>
void DecodeD232(const Bits& bits, Data& data) {
  constexpr size_t kChannelBits = 12;

  const double divisor = bits.Flag(1) ? 10 : 1;
  std::optional<Quantity>* const currents[] = {&data.current1, &data.current2, &data.current3};
  for (size_t channel = 0; channel < kChannels; ++channel) {
    // Channels follow the first byte without padding, so every second one starts in the middle of
    // a byte. In 40 00 10 02 FF F0 the raw values are 1, 2 and 4095, and bit 1 is set, which makes
    // them 0.1, 0.2 and 409.5 A.
    const int64_t raw = bits.Number(8 + channel * kChannelBits, kChannelBits);
    *currents[channel] = {static_cast<double>(raw) / divisor, "A"};
  }
}

void DecodeD50001(const Bits& bits, Data& data) { data.contact = bits.Flag(7); }

// The frame around a profile's measurements.
struct Layout {
  // The least number of bytes; longer user data is accepted and its surplus ignored.
  size_t size = 0;
  std::optional<size_t> data_flag = std::nullopt;  // The bit that is clear in a teach-in.
  std::string_view failure = "parse data failed";
};

constexpr Layout kOneByte{.size = 1, .data_flag = 4};
constexpr Layout kFourBytes{.size = 4, .data_flag = 28};
constexpr Layout kMultisensor{.size = 9};
constexpr Layout CurrentClamp(size_t size) {
  return {.size = size, .failure = "parse data for D2-32"};
}

struct Decoder {
  Profile profile;
  Layout layout;
  void (*decode)(const Bits& bits, Data& data);
};

constexpr Decoder kDecoders[] = {
    {{0xA5, 0x02, 0x05}, kFourBytes, DecodeA50205},
    {{0xA5, 0x04, 0x01}, kFourBytes, DecodeA50401},
    {{0xA5, 0x04, 0x03}, kFourBytes, DecodeA50403},
    {{0xA5, 0x06, 0x02}, kFourBytes, DecodeA50602},
    {{0xA5, 0x06, 0x03}, kFourBytes, DecodeA50603},
    {{0xA5, 0x07, 0x01}, kFourBytes, DecodeA50701},
    {{0xA5, 0x07, 0x02}, kFourBytes, DecodeA50702},
    {{0xA5, 0x07, 0x03}, kFourBytes, DecodeA50703},
    {{0xA5, 0x09, 0x04}, kFourBytes, DecodeA50904},
    {{0xA5, 0x12, 0x01}, kFourBytes, DecodeA51201},
    {{0xA5, 0x14, 0x05}, kFourBytes, DecodeA51405},
    {{0xD2, 0x14, 0x40}, kMultisensor, DecodeD21440},
    {{0xD2, 0x14, 0x41}, kMultisensor, DecodeD21441},
    {{0xD2, 0x32, 0x00}, CurrentClamp(3), DecodeD232<1>},
    {{0xD2, 0x32, 0x01}, CurrentClamp(4), DecodeD232<2>},
    {{0xD2, 0x32, 0x02}, CurrentClamp(6), DecodeD232<3>},
    {{0xD5, 0x00, 0x01}, kOneByte, DecodeD50001},
};

// Compares the text exactly, with upper-case digits: "a5-04-01" is not found.
Result<Decoder> FindDecoder(std::string_view name) {
  for (const Decoder& decoder : kDecoders) {
    if (decoder.profile.HexNumber() == name) return decoder;
  }
  return Error(kErrUnsupportedProfile).Wrap("EEP {}", name);
}

}  // namespace

std::string Profile::HexNumber() const {
  return fmt::format("{:02X}-{:02X}-{:02X}", rorg, func, type);
}

Result<Profile> ProfileByName(std::string_view name) { return TRY(FindDecoder(name)).profile; }

Result<Data> ParseEepData(std::string_view name, std::string_view user_data) {
  const Decoder decoder = TRY(FindDecoder(name));
  const Layout& layout = decoder.layout;
  if (user_data.size() < layout.size) {
    return Error(devices::kErrDataTooShort).Wrap("{}", layout.failure);
  }

  const Bits bits(user_data);
  Data data;
  // A profile without such a bit never counts as a teach-in. The measurements are filled in for a
  // teach-in too, so a caller has to look at `teach_in` before it uses them.
  data.teach_in = layout.data_flag && !bits.Flag(*layout.data_flag);
  decoder.decode(bits, data);
  return data;
}

Result<Profile> ParseUteMessage(std::string_view user_data) {
  constexpr size_t kSize = 7;
  constexpr int kQuery = 0;
  constexpr int kResponse = 1;
  if (user_data.size() < kSize) return devices::kErrDataTooShort;

  // The command is in the low four bits; the high four are ignored.
  const int command = ByteAt(user_data, 0) & 0x0F;
  if (command != kQuery && command != kResponse) {
    return Errorf(kErrInvalidValue, "UTE message: command {} ({:02X})", kErrInvalidValue.text,
                  command);
  }
  // The number is sent backwards: 01 04 A5 in bytes 4 to 6 is A5-04-01.
  return Profile{
      .rorg = ByteAt(user_data, 6), .func = ByteAt(user_data, 5), .type = ByteAt(user_data, 4)};
}

}  // namespace velmor::eep
