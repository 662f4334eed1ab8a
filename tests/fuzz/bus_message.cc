// What the broker does with the bytes of a stream: reading messages, registrations and topics.

#include <cstdint>

#include "platform/bus/registration.h"
#include "platform/bus/wire.h"

namespace velmor::bus {
namespace {

Status Serve(Reader& input) {
  MessageReader message = TRY(MessageReader::Open(input));
  const std::string topic = TopicOf(message.Headers()).value_or("");
  for (const Registration& registration : TRY(ParseRegistrations(message.Headers()))) {
    if (const auto variables = registration.topic.Match(topic)) EncodeVariables(*variables);
    registration.Accepts(message.Values());
  }
  return message.SkipBody();
}

}  // namespace
}  // namespace velmor::bus

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmor::StringReader input(std::string(data, data + size));
  while (velmor::bus::Serve(input)) continue;
  return 0;
}
