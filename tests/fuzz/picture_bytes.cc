// What the picture decoders make of any bytes: a size read from the header alone, and pictures of
// that size, or a refusal; and the reservation for another library's decode, which walks a GIF's
// blocks.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/image/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const Result<image::Size> header = image::ReadSize(content);
  const Result<image::Image> picture = image::Decode(content);
  if (picture && (!header || picture->GetSize() != *header)) std::abort();
  static_cast<void>(image::DecodeReservation::Take(content, 4));
  return 0;
}
