#include "base/program_path.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "base/path.h"
#include "base/system_call.h"
#include "base/text.h"

namespace velmor {

Result<std::string> ProgramPath() {
  std::array<char, PATH_MAX + 1> target{};
  TRY(CallWithPath("readlink", "/proc/self/exe", [&](const char* link) {
    return static_cast<int>(::readlink(link, target.data(), PATH_MAX));
  }));

  // The kernel marks the link so once the file has been replaced; it can then not be followed.
  return std::string(TrimSuffix(target.data(), " (deleted)"));
}

Result<std::string> ProgramFolder() { return FolderName(TRY(ProgramPath())); }

}  // namespace velmor
