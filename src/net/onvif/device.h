// The record of one ONVIF device, which every operation of the SOAP client is called on.

#pragma once

#include <string>

#include "base/duration.h"

namespace velmor::onvif {

// Passed by value; operations never change it.
struct Device {
  std::string id;          // The endpoint identifier, without "urn:uuid:".
  std::string name;        // The display name, as the name scope gives it.
  std::string xaddr;       // The device service, which every device operation posts to.
  std::string media_addr;  // The media service; media operations post to `xaddr` while it is empty.
  std::string user;
  std::string password;
  bool reachable = false;  // It answered a request for its date and time.
  Duration offset{};       // The device's clock minus the local clock.

  bool operator==(const Device&) const = default;
};

}  // namespace velmor::onvif
