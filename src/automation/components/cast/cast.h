// The kind Chromecast. It finds the device and a URL for the media, and leaves the cast protocol to
// the program castrin.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family CastFamily();

}  // namespace velmor::action
