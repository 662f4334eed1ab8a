/*
 * Checks Resize on pictures small enough to work out by hand. Row makes a grey picture one pixel
 * high, and Greys turns a result back into a list of numbers, row after row.
 */
#include "base/image/resize.h"

#include "support/expect.h"

namespace velmor::image {
namespace {

Image Row(const std::vector<uint8_t>& greys) {
  Image picture({static_cast<int>(greys.size()), 1});
  for (size_t x = 0; x < greys.size(); ++x) {
    picture.Set(static_cast<int>(x), 0, {greys[x], greys[x], greys[x]});
  }
  return picture;
}

std::vector<uint8_t> Greys(const Image& picture) {
  std::vector<uint8_t> greys;
  // Red stands for all three channels, which Row sets alike.
  for (Color pixel : picture.Pixels()) greys.push_back(pixel.red);
  return greys;
}

TEST(ResizeTest, EnlargesToTheNearestPixel) {
  EXPECT_EQ(Greys(Resize(Row({10, 20}), {4, 1})), (std::vector<uint8_t>{10, 10, 20, 20}));
  // The centres fall at -0.2, 0.4, 1, 1.6 and 2.2, whose nearest pixels are 0, 0, 1, 2 and 2.
  EXPECT_EQ(Greys(Resize(Row({10, 20, 30}), {5, 1})), (std::vector<uint8_t>{10, 10, 20, 30, 30}));
  EXPECT_EQ(Greys(Resize(Row({10, 20}), {2, 3})), (std::vector<uint8_t>{10, 20, 10, 20, 10, 20}));
}

TEST(ResizeTest, ShrinksToTheMeanOfTheFootprint) {
  // The second mean is 35.5, which rounds up.
  EXPECT_EQ(Greys(Resize(Row({10, 20, 30, 41}), {2, 1})), (std::vector<uint8_t>{15, 36}));
  EXPECT_EQ(Greys(Resize(Row({0, 30, 90}), {1, 1})), (std::vector<uint8_t>{40}));
  // Three to two: the middle pixel's centre, 1.5, lies on the first footprint's edge.
  EXPECT_EQ(Greys(Resize(Row({0, 30, 90}), {2, 1})), (std::vector<uint8_t>{15, 90}));

  // Along rows, then along columns, rounded after each: alpha 127.5 is 128, then 191.5 is 192.
  Image square({2, 2});
  square.Set(0, 0, {255, 0, 0});
  // Its black counts in full despite the alpha of 0: red goes from 255 and 0 to 128, then with the
  // lower row's 0 to 64.
  square.Set(1, 0, {0, 0, 0, 0});
  square.Set(0, 1, {0, 0, 0});
  square.Set(1, 1, {0, 0, 255});
  EXPECT_EQ(Resize(square, {1, 1}).Pixels(), (std::vector{Color{64, 0, 64, 192}}));
}

TEST(ResizeTest, KeepsAPictureOfTheSize) {
  const Image picture = Row({1, 2, 3});
  EXPECT_EQ(Resize(picture, {3, 1}).Pixels(), picture.Pixels());
  // An empty target keeps the side that is not zero.
  EXPECT_EQ(Resize(picture, {0, 5}).GetSize(), (Size{0, 5}));
  // An empty source still gives a picture of the size asked for.
  EXPECT_EQ(Resize(Image({0, 0}), {2, 2}).GetSize(), (Size{2, 2}));
}

}  // namespace
}  // namespace velmor::image
