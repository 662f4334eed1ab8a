// Bindings on a database of their own, in a family whose devices are all there but "absent".

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "devices/common/store/bindings.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::devices {

class BindingsFixture : public testing::Test {
 protected:
  BindingsFixture();

  // Creates a binding, and gives its id.
  std::string Bind(const std::string& device_id, const std::string& kind_id);

  log::CapturedLog log_;
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  sqlite::Database database_ = MUST(sqlite::Database::Open(folder_.Path("bindings.db")));
  BindingStore store_{database_, "bindings"};
  LinkCounts links_;
  std::mutex mutex_;
  std::vector<std::string> changed_;  // The devices that the family was told of.
  Bindings bindings_;
};

}  // namespace velmor::devices
