// Adds the installed plug-ins to the component specification document, so that editors offer them.

#pragma once

#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace velmor::action {

// A plug-in that cannot be used is warned of and left out. Without any, `document` is unchanged.
std::string AddPluginSpecifications(std::string document, std::string_view plugin_folder,
                                    const log::Logger& logger);

}  // namespace velmor::action
