#include "base/sanitizers.h"

#include <sanitizer/lsan_interface.h>

namespace velmor {

void CheckLeaks() {
  // Without the sanitizer the call is discarded, and its runtime need not be linked.
  if constexpr (kSanitizingAddresses) __lsan_do_leak_check();
}

}  // namespace velmor
