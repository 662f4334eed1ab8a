// Files compiled into the program by velmor_embed() in a folder's CMakeLists.txt.

#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmor {

struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

inline std::optional<std::string_view> FindEmbedded(EmbeddedFiles files, std::string_view name) {
  for (const EmbeddedFile& file : files) {
    if (file.name == name) return file.content;
  }
  return std::nullopt;
}

}  // namespace velmor
