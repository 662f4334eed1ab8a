// The clean-up of old media files of a camera: names begin with a sortable time and lie in date
// folders, so the order of their paths is the order of their age.

#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::video {

// Everything below `folder`, files and folders, whose name in lower case ends with "." and one of
// `extensions` (given in lower case), in walk order: the entries of each folder by name, a folder
// before what it holds. The walk ends at its first error, with what it found until then.
std::vector<std::string> FindFilesWithExtension(std::string_view folder,
                                                std::initializer_list<std::string_view> extensions);

// Deletes the first of those paths, the oldest, beyond `maximum`; all of them when `maximum` is
// below zero. A deletion that fails is passed over.
void CleanupOldFiles(int64_t maximum, std::string_view folder,
                     std::initializer_list<std::string_view> extensions);

}  // namespace velmor::video
