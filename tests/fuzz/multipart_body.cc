// What the multipart reader makes of any body.

#include <cstdint>
#include <string>

#include "net/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  StringReader body(std::string(data, data + size));
  http::MultipartReader reader(body, "b");
  while (true) {
    const Result<std::optional<http::PartHead>> part = reader.NextPart();
    if (!part || !*part) break;
    char buffer[64];
    Result<size_t> count;
    while ((count = reader.Read(buffer)) && *count > 0) continue;
    if (!count) break;
  }
  return 0;
}
