#include "services/admin/users/user_store.h"

#include <algorithm>
#include <map>

#include "services/admin/store/identity.h"

namespace velmor::admin {
namespace {

std::string SelectFrom(const Executor& database, std::string_view condition) {
  return fmt::format("SELECT {} FROM users WHERE {} ORDER BY {}", ColumnList<User>(), condition,
                     database.Dialect().InsertionOrder("users"));
}

}  // namespace

TableDefinition UserTable() {
  return {.name = std::string(kUserTable),
          .columns = ColumnsOf<User>(),
          .primary_key = {"user_id"},
          .indexes = {{.name = "idx_users_username", .columns = {"username"}, .unique = true}}};
}

TableDefinition UserIconTable() {
  return {.name = "user_icons",
          .columns = {{"username", "varchar(255)"}, {"profile_image", "varbinary(65536)"}},
          .primary_key = {"username"}};
}

Result<std::optional<User>> FindUserByName(const Executor& database, std::string_view name,
                                           Hidden hidden) {
  const std::string_view visible =
      hidden == Hidden::kIncluded ? "" : " AND (hidden IS NULL OR hidden = 0)";
  // The exact spelling, which the index finds, is the answer whenever there is one.
  if (std::optional<User> exact = TRY(database.Find<User>(
          SelectFrom(database, fmt::format("username = ?{}", visible)), name))) {
    return exact;
  }
  std::vector<User> users = TRY(database.All<User>(
      SelectFrom(database, fmt::format("{}{}", IdentityCondition("username"), visible)), name));
  return PickIdentity(std::move(users), name, &User::username);
}

Result<std::vector<User>> FindUsersByNames(const Executor& database,
                                           const std::vector<std::string>& names) {
  const Arguments arguments(names.begin(), names.end());
  std::vector<User> users =
      TRY(SelectUsers(database, IdentityInCondition("username", names.size()), arguments));
  std::vector<User> named;
  for (const std::string& name : names) {
    const auto held = [&](const User& user) { return user.username == name; };
    if (std::ranges::any_of(named, held)) continue;
    if (std::optional<User> user = PickIdentity(users, name, &User::username)) {
      if (std::ranges::none_of(named,
                               [&](const User& each) { return each.user_id == user->user_id; }))
        named.push_back(std::move(*user));
    }
  }
  return named;
}

Result<std::optional<User>> FindUserById(const Executor& database, std::string_view id) {
  return database.Find<User>(SelectFrom(database, "user_id = ?"), id);
}

Result<std::vector<User>> SelectUsers(const Executor& database, std::string_view condition,
                                      const Arguments& arguments, std::string_view tail) {
  return database.All<User>(
      fmt::format("SELECT {} FROM users WHERE {} {}", ColumnList<User>(), condition,
                  tail.empty() ? "ORDER BY " + database.Dialect().InsertionOrder("users")
                               : std::string(tail)),
      arguments);
}

Status EndSessionsOfReplacedUsers(const Executor& database, const std::vector<User>& before,
                                  std::string_view default_password) {
  const auto same_password = [default_password](const User& was, const User& is) {
    if (was.password == is.password && was.password_hash == is.password_hash) return true;
    // A bcrypt hash is salted, so only the password itself tells: the one that is known here.
    return !default_password.empty() && was.MatchesPassword(default_password) &&
           is.MatchesPassword(default_password);
  };
  std::map<std::string_view, const User*> earlier;
  for (const User& user : before) earlier.emplace(user.user_id, &user);
  for (const User& user : TRY(SelectUsers(database, "1 = 1", {}))) {
    const int64_t restored = user.session_generation.value_or(0);
    int64_t generation = restored + 1;
    if (const auto found = earlier.find(user.user_id); found != earlier.end()) {
      const User& was = *found->second;
      const int64_t kept = was.session_generation.value_or(0);
      const bool changed = !same_password(was, user) || user.role != was.role ||
                           user.IsDeactivated() != was.IsDeactivated();
      // Never a generation that the sessions before the restore, or those of the archive's time,
      // could carry again.
      generation = changed ? std::max(kept, restored) + 1 : kept;
    }
    if (generation == restored && user.session_generation) continue;
    TRY(database.Execute("UPDATE users SET session_generation = ? WHERE user_id = ?", generation,
                         user.user_id));
  }
  return {};
}

Result<bool> AnAdministratorCanSignIn(const Executor& database) {
  const std::vector<User> admins =
      TRY(SelectUsers(database,
                      "role = 'admin' AND (hidden IS NULL OR hidden = 0) AND "
                      "(active IS NULL OR active <> 0)",
                      {}, "LIMIT 1"));
  return !admins.empty();
}

Status InsertUser(const Executor& database, User& user) {
  const Time now = Time::Now();
  if (user.created_at.IsZero()) user.created_at = now;
  user.updated_at = now;
  TRY(Insert(database, kUserTable, user));
  return {};
}

Status SaveUser(const Executor& database, User& user) {
  user.updated_at = Time::Now();
  TRY(Update(database, kUserTable, user, {"user_id"}, UpdateMode::kAll));
  return {};
}

Status SaveUserChanges(const Executor& database, const User& stored, User& user) {
  user.updated_at = Time::Now();
  std::string assignments;
  Arguments values;
  std::apply(
      [&](const auto&... column) {
        const auto changed = [&](const auto& each) {
          if (stored.*each.member == user.*each.member) return;
          assignments +=
              fmt::format("{}{} = ?", assignments.empty() ? "" : ", ", QuoteName(each.name));
          values.emplace_back(user.*each.member);
        };
        (changed(column), ...);
      },
      User::kColumns);
  values.emplace_back(user.user_id);
  TRY(database.Execute(fmt::format("UPDATE users SET {} WHERE user_id = ?", assignments), values));
  return {};
}

Status DeleteUserRecord(const Executor& transaction, std::string_view user_id) {
  TRY(transaction.Execute("DELETE FROM user_group_users WHERE user_user_id = ?", user_id));
  TRY(transaction.Execute("DELETE FROM users WHERE user_id = ?", user_id));
  return {};
}

Result<bool> UpgradePasswordHash(const Executor& database, std::string_view user_id,
                                 std::string_view checked, std::string_view password_hash) {
  const Changes changed =
      TRY(database.Execute("UPDATE users SET password = NULL, password_hash = ?, updated_at = ? "
                           "WHERE user_id = ? AND password = ?",
                           password_hash, Time::Now(), user_id, checked));
  return changed.rows > 0;
}

Status SaveUserLanguage(const Executor& database, std::string_view user_id,
                        std::string_view language) {
  TRY(database.Execute("UPDATE users SET language = ?, updated_at = ? WHERE user_id = ?", language,
                       Time::Now(), user_id));
  return {};
}

Status FollowRemoteRole(const Executor& database, std::string_view user_id, std::string_view role) {
  TRY(database.Execute(
      "UPDATE users SET role = ?, session_generation = COALESCE(session_generation, 0) + 1, "
      "updated_at = ? WHERE user_id = ? AND hidden = ?",
      role, Time::Now(), user_id, true));
  return {};
}

Status SaveUserProperty(const Database& database, std::string_view user_id,
                        const SqlBlob& property) {
  // Asked in the change, since a server counts only the rows that a write changed.
  return database.Transact([&](Connection& transaction) -> Status {
    if (!TRY(FindUserById(transaction, user_id))) {
      return Errorf("the user {} is no more", user_id).WithKind(kErrNotFound);
    }
    TRY(transaction.Execute("UPDATE users SET property = ?, updated_at = ? WHERE user_id = ?",
                            property, Time::Now(), user_id));
    return {};
  });
}

Status EndUserSessions(const Executor& database, std::string_view user_id) {
  TRY(
      database.Execute("UPDATE users SET session_generation = COALESCE(session_generation, 0) + 1 "
                       "WHERE user_id = ?",
                       user_id));
  return {};
}

Result<AccessToken> FindUsableAccessToken(const Executor& database, std::string_view secret) {
  AccessToken token = TRY(GetAccessTokenBySecret(database, secret));
  TRY(token.IsValid());
  // A deactivated user keeps the tokens that were made, but none of them opens anything.
  const Result<std::optional<User>> owner = FindUserById(database, token.user_id);
  if (!owner || !*owner || (*owner)->IsDeactivated()) return Error(kErrInvalidToken);
  return token;
}

}  // namespace velmor::admin
