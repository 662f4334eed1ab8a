/*
 * Flattens a picture into the channel values that a model takes: bytes, plain floats, or floats in
 * a range per channel. The three conversions share Interleave, which walks the pixels once and
 * passes each 16-bit channel value, with its channel number, to a small function.
 */
#include "devices/video/inference/model_input.h"

#include <array>

#include "base/error.h"

namespace velmor::inference {
namespace {

// A pixel's 16-bit red, green and blue, premultiplied by its alpha as if laid over black.
std::array<uint16_t, 3> Channels16(image::Color color) {
  // Multiplying by 0x101 widens 8 bits to 16, so 255 becomes 65535. A channel of 255 with alpha
  // 128 gives 65535 * 32896 / 65535 = 32896. The largest product, 65535 * 65535, still fits in 32
  // bits.
  const auto widen = [&](uint8_t channel) {
    return static_cast<uint16_t>(uint32_t{channel} * 0x101 * (uint32_t{color.alpha} * 0x101) /
                                 0xFFFF);
  };
  return {widen(color.red), widen(color.green), widen(color.blue)};
}

template <typename T, typename Convert>
std::vector<T> Interleave(const image::Image& picture, Convert convert) {
  std::vector<T> values;
  values.reserve(picture.Pixels().size() * 3);
  for (image::Color pixel : picture.Pixels()) {
    const auto channels = Channels16(pixel);
    for (int channel = 0; channel < 3; ++channel) {
      values.push_back(convert(channel, channels[static_cast<size_t>(channel)]));
    }
  }
  return values;
}

}  // namespace

float RgbNormalizer::Range::Normalize(uint16_t value) const {
  // For the range [-1, 1] the scalar is 32767.5, so 0 maps to -1 and 65535 to 2 - 1 = 1. Derive
  // must have run since the range was set, because setting it puts the scalar back to 0.
  const float mapped = static_cast<float>(value) / scalar + min;
  if (mapped > max) return max;
  if (mapped < min) return min;
  return mapped;
}

Status RgbNormalizer::Validate() {
  for (const Range* range : {&red_, &green_, &blue_}) {
    if (range->min == range->max) return Error("min max value cannot be the same");
  }
  // Reached only when all three ranges pass, so a failure leaves the scalars as they were.
  Derive();
  return {};
}

void RgbNormalizer::Derive() {
  red_.Derive();
  green_.Derive();
  blue_.Derive();
}

std::vector<uint8_t> ToBytes(const image::Image& picture) {
  return Interleave<uint8_t>(picture,
                             [](int, uint16_t value) { return static_cast<uint8_t>(value >> 8); });
}

std::vector<float> ToFloat32s(const image::Image& picture) {
  return Interleave<float>(picture,
                           [](int, uint16_t value) { return static_cast<float>(value) / 65536; });
}

std::vector<float> ToFloat32sAndNormalize(const image::Image& picture, RgbNormalizer& normalizer) {
  // Makes the result independent of whether Validate was called after the last setter.
  normalizer.Derive();
  const RgbNormalizer::Range* ranges[] = {&normalizer.red_, &normalizer.green_, &normalizer.blue_};
  return Interleave<float>(
      picture, [&](int channel, uint16_t value) { return ranges[channel]->Normalize(value); });
}

}  // namespace velmor::inference
