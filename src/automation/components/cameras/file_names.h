// How identifiers become parts of the names of stored pictures.

#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace velmor::action {

// Mappings can fill an identifier from outside input, so it must not be able to name a folder.
inline std::string FileNamePart(std::string_view identifier) {
  return ReplaceAll(identifier, "/", "_");
}

}  // namespace velmor::action
