/*
 * Returns the version text that the macro VELMOR_BUILD_VERSION supplies at compile time.
 */
#include "platform/installation/version.h"

namespace velmor::installation {

std::string_view BuildVersion() { return VELMOR_BUILD_VERSION; }

}  // namespace velmor::installation
