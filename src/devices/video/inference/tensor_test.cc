/*
 * Checks Dequantize() on bytes at, below and above the zero point, and on none.
 */
#include "devices/video/inference/tensor.h"

#include "support/expect.h"

namespace velmor::inference {
namespace {

TEST(TensorTest, DequantisesBytes) {
  const uint8_t bytes[] = {128, 0, 255};
  EXPECT_EQ(Dequantize(bytes, 0.5F, 128), (std::vector<float>{0, -64, 63.5F}));
  // 255 times the rounded 1/255 must still give exactly 1.
  EXPECT_EQ(Dequantize(bytes, 1.0F / 255, 0).back(), 1);
  EXPECT_TRUE(Dequantize({}, 1, 0).empty());
}

}  // namespace
}  // namespace velmor::inference
