// The messages of the cast protocol on a stream: a four-byte length, and a protocol buffer of which
// only the text fields matter here.

#pragma once

#include <string>

#include "base/io.h"

namespace velmor::cast {

struct Message {
  std::string source;
  std::string destination;
  std::string channel;  // The namespace, "urn:x-cast:...".
  std::string payload;  // JSON.
};

std::string EncodeMessage(const Message& message);
Result<Message> ReadMessage(Reader& stream);

}  // namespace velmor::cast
