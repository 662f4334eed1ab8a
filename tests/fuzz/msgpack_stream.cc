// What the MessagePack reader makes of any bytes, value after value, and that whatever it accepts
// is written so as to read back the same. Encodings are compared, as a value may come in a longer
// form than the one it is written in, and then reads back as signed.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "value/msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  StringReader stream(std::string(data, data + size));
  BufferedReader input(stream);
  while (const Result<Value> value = msgpack::Read(input)) {
    const Result<std::string> bytes = msgpack::Encode(*value);
    if (!bytes) std::abort();
    const Result<Value> again = msgpack::Decode(*bytes);
    if (!again) std::abort();
    const Result<std::string> rewritten = msgpack::Encode(*again);
    if (!rewritten || *rewritten != *bytes) std::abort();
  }
  return 0;
}
