// An installation for unit tests. Name `platform_installation_testing` in TEST_DEPS to use it.

#pragma once

#include "base/environment_testing.h"
#include "base/file.h"

namespace velmor::installation {

// While it lives, LOOMIX_ROOT is a temporary folder that holds new secrets and, as the platform
// certificate, the identity of http::TestServer. Other folders are made by those who need them.
class TestInstallation {
 public:
  TestInstallation();

  const std::string& Root() const { return folder_.Path(); }

 private:
  TemporaryFolder folder_;
  ScopedEnvironment root_;
};

}  // namespace velmor::installation
