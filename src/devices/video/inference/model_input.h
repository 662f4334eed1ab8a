// A decoded picture as the input of a model: red, green and blue of each pixel, row by row.

#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::inference {

// Maps each channel of a picture onto a range of its own.
class RgbNormalizer {
 public:
  void SetR(float min, float max) { red_ = {min, max}; }
  void SetG(float min, float max) { green_ = {min, max}; }
  void SetB(float min, float max) { blue_ = {min, max}; }

  // Fails when a channel's range is a single value.
  Status Validate();

  // A 16-bit channel value, 0 to 65535, mapped into the channel's range.
  float NormalizeR(uint16_t value) const { return red_.Normalize(value); }
  float NormalizeG(uint16_t value) const { return green_.Normalize(value); }
  float NormalizeB(uint16_t value) const { return blue_.Normalize(value); }

 private:
  friend std::vector<float> ToFloat32sAndNormalize(const image::Image&, RgbNormalizer&);

  struct Range {
    float min = 0;
    float max = 0;
    float scalar = 0;  // 65535 / (max - min)

    void Derive() { scalar = 65535 / (max - min); }
    float Normalize(uint16_t value) const;
  };

  void Derive();

  Range red_;
  Range green_;
  Range blue_;
};

// The 8-bit channels, width × height × 3 of them.
std::vector<uint8_t> ToBytes(const image::Image& picture);

// Each 16-bit channel value / 65536, so that full intensity is just below 1.
std::vector<float> ToFloat32s(const image::Image& picture);

// Each channel through the normaliser, whose scalars are derived anew first.
std::vector<float> ToFloat32sAndNormalize(const image::Image& picture, RgbNormalizer& normalizer);

}  // namespace velmor::inference
