// Whatever answers a search for cast devices, or speaks as one, is read without a fault: the
// records of a multicast DNS packet, the instances that they make up, and the messages of the
// cast protocol, which are written again as they were read.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "net/mdns/cast_device.h"
#include "net/mdns/directory.h"
#include "tools/cast/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string input(reinterpret_cast<const char*>(data), size);

  mdns::Directory directory({"_googlecast", "_tcp", "local"});
  if (const auto records = mdns::DecodeResponse(input)) {
    for (const mdns::ServiceEntry& entry : directory.Add(*records)) {
      if (entry.addresses.empty()) std::abort();
      for (const std::string& text : entry.texts) mdns::DecodeFriendlyName(text);
    }
    mdns::EncodeQuery(directory.OpenQuestions());
  }

  StringReader stream(input);
  if (const auto message = cast::ReadMessage(stream)) {
    StringReader again(cast::EncodeMessage(*message));
    const auto reread = cast::ReadMessage(again);
    if (!reread || reread->source != message->source ||
        reread->destination != message->destination || reread->channel != message->channel ||
        reread->payload != message->payload) {
      std::abort();
    }
  }
  return 0;
}
