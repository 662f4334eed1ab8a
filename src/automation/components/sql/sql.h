// The kinds that query and change SQL databases: SQL Server, MySQL, PostgreSQL and SQLite.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family SqlFamily();

}  // namespace velmor::action
