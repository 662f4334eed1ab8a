// From a component's connection properties to its database.

#pragma once

#include <memory>

#include "automation/engine/contract/helper.h"
#include "net/sql/markers.h"
#include "net/sql/pool.h"

namespace velmor::action {

// The component's pool. The first use of a set of properties runs "StartupSQL", or else connects
// to see that they work; later uses find the pool in the engine's PoolCache.
Result<std::shared_ptr<sql::Pool>> OpenDatabase(Helper& helper, sql::Dialect dialect);

}  // namespace velmor::action
