#include "base/sanitizers.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace {

// Drops the only pointers to some strings, and ends as a service does, through _exit.
[[noreturn]] void LeakAndEnd() {
  std::vector<std::string*> leaked;
  for (int count = 0; count < 64; ++count) {
    leaked.push_back(std::make_unique<std::string>(100, 'x').release());
  }
  leaked.clear();
  leaked.shrink_to_fit();
  CheckLeaks();
  _exit(0);
}

bool Failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(SanitizersTest, ALeakBeforeAQuickExitIsReportedUnderTheAddressSanitizerAlone) {
  if constexpr (kSanitizingAddresses) {
    EXPECT_EXIT(LeakAndEnd(), Failed, "LeakSanitizer: detected memory leaks");
  } else {
    EXPECT_EXIT(LeakAndEnd(), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmor
