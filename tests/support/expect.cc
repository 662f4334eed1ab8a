#include "support/expect.h"

#include <stdexcept>

#include "base/context.h"

namespace velmor {

void PrintTo(const Error& error, std::ostream* out) { *out << error.Text(); }

void AbandonTest(const Error& error, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << error.Text();
  throw std::runtime_error("the test cannot go on");
}

bool Eventually(const std::function<bool()>& condition, Duration limit) {
  const Context context = Context().WithTimeout(limit);
  do {
    if (condition()) return true;
  } while (context.Sleep(2ms));
  return false;
}

}  // namespace velmor
