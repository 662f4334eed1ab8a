// The device's end of a serial line, for unit tests.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/handle.h"

namespace velmor {

// The line is left in its default mode, so that it mangles bytes unless the code under test makes
// it raw. A failure ends the running test.
class PseudoTerminal {
 public:
  PseudoTerminal();

  // The path that the code under test opens.
  const std::string& Path() const { return path_; }

  void Send(std::string_view bytes);

  // Waits for exactly `count` bytes.
  std::string Receive(size_t count);

  // Hangs the line up for good.
  void Unplug() { master_.Reset(); }

 private:
  Descriptor master_;
  std::string path_;
};

}  // namespace velmor
