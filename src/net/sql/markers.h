// The places in a statement's text where arguments go. Each server has its own way to mark them.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/sql/connection.h"

namespace velmor::sql {

enum class Dialect { kMysql, kPostgres, kSqlite, kSqlServer };

// The server's own marker for the argument at `position`, from 1: "?", "$1" or "@p1".
std::string Marker(Dialect dialect, size_t position);

// The groups of a VALUES clause, with markers numbered throughout: "($1,$2),($3,$4)".
std::string BuildPlaceholders(Dialect dialect, size_t fields, size_t records);

// Passes each "?", "$1", ":name" and "@name" through `replace`, unless it stands in a literal, a
// quoted name or a comment.
std::string RewriteMarkers(std::string_view text, Dialect dialect,
                           const std::function<std::string(std::string_view marker)>& replace);

// A statement for a server that takes arguments by position only.
struct PositionalText {
  // Turns named markers into the server's own, when there are `names`: for SQL Server ":name" and
  // "@name" of the names given, for MySQL and PostgreSQL every ":name" of the text and nothing
  // else, whatever the names.
  PositionalText(std::string_view original, Dialect dialect, const TextList& names);

  // The values in the order of the markers, of which the server has counted `expected`. Named
  // values that the text does not mention are left out.
  Result<List> Arrange(const Arguments& arguments, size_t expected) const;

  TextList order;  // The name behind each position.
  std::string text;
};

}  // namespace velmor::sql
