// What the server's reader makes of the bytes of a connection: pipelined heads and bodies of every
// framing.

#include <cstdint>
#include <string>

#include "net/http/wire.h"

namespace {

constexpr size_t kHeadLimit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  StringReader stream(std::string(data, data + size));
  BufferedReader input(stream);
  while (true) {
    http::MessageReader message(input, http::MessageReader::kRequest);
    if (!message.ReadHead(kHeadLimit)) break;
    char buffer[512];
    Result<size_t> count;
    while ((count = message.Read(buffer)) && *count > 0) continue;
    if (!count || !message.Finished()) break;
  }
  return 0;
}
