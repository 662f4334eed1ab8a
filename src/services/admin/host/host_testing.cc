#include "services/admin/host/host_testing.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::admin {

// The stand-ins find the tools they use themselves, since the PATH of a test holds only stand-ins.
void AddRecordingProgram(const std::string& folder, std::string_view name,
                         const std::string& record, std::string_view then) {
  ASSERT_OK(MakeFolders(folder));
  const std::string path = JoinPath(folder, name);
  ASSERT_OK(WriteFile(path, fmt::format(R"sh(#!/bin/sh
PATH=/usr/bin:/bin
{{ printf '%s' "${{0##*/}}"; for a in "$@"; do printf ' [%s]' "$a"; done
   printf ' in %s read %s\n' "$PWD" "$(cat)"; }} >> '{}'
{}
)sh",
                                        record, then)));
  ASSERT_OK(SetMode(path, 0755));
}

void AddActingProgram(const std::string& folder) {
  ASSERT_OK(MakeFolders(folder));
  const std::string path = JoinPath(folder, "act");
  ASSERT_OK(WriteFile(path, "#!/bin/sh\nPATH=/usr/bin:/bin\nscript=$1; shift; eval \"$script\"\n"));
  ASSERT_OK(SetMode(path, 0755));
}

}  // namespace velmor::admin
