// The fields that most records of the store begin with, and the rules that go with them: an
// identifier that counts up, the times of creation and change, and deletion that only marks a row.
// Ordinary reads pass over the marked rows with kNotDeleted.

#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "base/time.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct ModelFields {
  int64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
};

inline constexpr std::tuple kModelColumns{
    Column("id", &ModelFields::id), Column("created_at", &ModelFields::created_at),
    Column("updated_at", &ModelFields::updated_at), Column("deleted_at", &ModelFields::deleted_at)};

inline constexpr std::string_view kNotDeleted = "deleted_at IS NULL";

// The index that every table with the model fields has on "deleted_at".
inline IndexDefinition DeletedAtIndex(std::string_view table) {
  return {.name = fmt::format("idx_{}_deleted_at", table), .columns = {"deleted_at"}};
}

}  // namespace velmor::admin
