// What WS-Discovery makes of any datagram, and the SOAP reader of any reply: the XML tree and its
// paths, read without crashing whatever they refuse.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/onvif/discovery.h"
#include "value/xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const Result<Value> tree = xml::Parse(text)) {
    const size_t profiles =
        xml::ValuesAt(*tree, "Envelope.Body.GetProfilesResponse.Profiles").size();
    const std::string reason = xml::TextAt(*tree, "Envelope.Body.Fault.Reason.Text.#text");
    if (profiles > size || reason.size() > size) std::abort();
  }
  const std::string id = "urn:uuid:00000000-0000-4000-8000-000000000000";
  if (const Result<onvif::ProbeMatch> match = onvif::ReadDiscoveryResponse(text, id)) {
    if (onvif::DeviceFromProbeMatch(*match).xaddr.size() > size) std::abort();
  }
  return 0;
}
