// Who a name is. A user name or hub ID names one account, one hub account and one hub record
// whatever the case of its ASCII letters: "hub-b" and "HUB-B" are one hub, and a name that one
// user holds in any case is taken for everyone else. Every lookup, comparison and uniqueness check
// of a user name or hub ID goes through here, for users, hub accounts and hub records alike.
//
// A database finds the candidates with IdentityCondition() and the service chooses among them with
// PickIdentity(): the databases lower letters differently beyond ASCII, and only the service's own
// comparison decides. Rows that older versions stored in two spellings of one name stay apart:
// the one spelt exactly as asked comes first.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::admin {

// Whether `a` and `b` name the same user or hub.
bool SameIdentity(std::string_view a, std::string_view b);

// An SQL condition, with one "?" for the name, that holds for every row whose `column` may name
// the same user or hub, and perhaps for a few more.
std::string IdentityCondition(std::string_view column);

// The same over a list of names, with one "?" for each of `count` names; false without names.
std::string IdentityInCondition(std::string_view column, size_t count);

// Of `rows`, the one whose `member` names `name`: the one spelt exactly so, else the first of
// the same identity; none when no row names it.
template <typename Record>
std::optional<Record> PickIdentity(std::vector<Record> rows, std::string_view name,
                                   std::string Record::*member) {
  std::optional<size_t> chosen;
  for (size_t index = 0; index < rows.size(); ++index) {
    const std::string& held = rows[index].*member;
    if (held == name) return std::move(rows[index]);
    if (!chosen && SameIdentity(held, name)) chosen = index;
  }
  if (!chosen) return std::nullopt;
  return std::move(rows[*chosen]);
}

// Whether `names` holds a name of the same identity as `name`.
bool HoldsIdentity(const std::vector<std::string>& names, std::string_view name);

}  // namespace velmor::admin
