// The LED matrix of 16 by 16 pixels. It works with first-generation dongles alone.

#pragma once

#include <memory>

#include "devices/serial/zigbee/extensions/extension.h"

namespace velmor::zigbee {

// Its actions are "TurnOn", "TurnOff", "SetBrightness" (argument "Brightness") and "SetBitmap" (the
// first of "Bitmaps"). They are sent one at a time, in order. A picture takes seconds, so at most
// five wait, only one of them a bitmap; one more succeeds at once without being sent, except that
// the newest such bitmap takes the place of the one that waits.
std::unique_ptr<Extension> NewMatrixExtension(const ExtensionHost& host, DeviceId id);

}  // namespace velmor::zigbee
