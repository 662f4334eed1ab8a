// Changes to the process's surroundings that last for a scope of a test.

#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/time.h"

namespace velmor {

// Sets an environment variable, or removes it when there is no value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), previous_(FindEnvironment(name_)) {
    Set(value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { Set(previous_); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> previous_;
};

// Makes the named zone, which must exist, the local one.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(std::string_view name) { Zone::OverrideLocal(Zone::Load(name).value()); }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;
  ~ScopedLocalZone() { Zone::OverrideLocal(previous_); }

 private:
  Zone previous_ = Zone::Local();
};

}  // namespace velmor
