// Files named after the moment they are made, to the tenth of a second, such as pictures that a
// camera takes one after another.

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/file.h"
#include "base/time.h"

namespace velmor {

// "20240501134507" and the tenth of a second, "3": fifteen digits of the local time.
std::string SortableTimeStamp(const Time& time);

// Makes a new file, open for writing, named by the stamp of now and `suffix` in `folder`. A name
// that is taken is never overwritten: the call waits for the next tenth of a second and tries
// again. The file is charged to the disk's room (File::ChargeToDisk()). Fails with the context's
// error, or with that of making the file.
Result<File> CreateStampedFile(const Context& context, std::string_view folder,
                               std::string_view suffix, mode_t mode = kFileMode);

// Writes `content` to a new file named as CreateStampedFile() names it, through a FileReplacement:
// the name holds the whole content or does not exist, even when the process dies midway. Gives
// the file's path.
Result<std::string> WriteStampedFile(const Context& context, std::string_view folder,
                                     std::string_view suffix, std::string_view content,
                                     mode_t mode = kFileMode);

}  // namespace velmor
