// The users' tables and the reads and writes of user rows. Names are found as store/identity.h
// says, never as patterns.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/admin/store/database.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user.h"

namespace velmor::admin {

inline constexpr std::string_view kUserTable = "users";

TableDefinition UserTable();
TableDefinition UserIconTable();

enum class Hidden { kIncluded, kLeftOut };

// The user of that name (store/identity.h); none when there is none.
Result<std::optional<User>> FindUserByName(const Executor& database, std::string_view name,
                                           Hidden hidden);
// The users of those names, hidden ones included, each once, in the order of the names; names
// that no user holds are left out.
Result<std::vector<User>> FindUsersByNames(const Executor& database,
                                           const std::vector<std::string>& names);
Result<std::optional<User>> FindUserById(const Executor& database, std::string_view id);

// Rows chosen by a condition with bound values, in the order they were stored unless `tail` (ORDER
// BY and LIMIT clauses of the caller's own making) says otherwise.
Result<std::vector<User>> SelectUsers(const Executor& database, std::string_view condition,
                                      const Arguments& arguments, std::string_view tail = {});

// Stamps the times and inserts the user.
Status InsertUser(const Executor& database, User& user);
// Writes every column of the user's row.
Status SaveUser(const Executor& database, User& user);
// Writes the columns in which `user` differs from `stored`, as read before the change, so that
// what others wrote to the row in between stays.
Status SaveUserChanges(const Executor& database, const User& stored, User& user);

// Removes the user's row and its group memberships; for the removal's change, where its checks
// run in the same transaction.
Status DeleteUserRecord(const Executor& transaction, std::string_view user_id);

// The stored bcrypt hash in place of the older digest `checked`, only while that digest is still
// the stored one: a password changed meanwhile stays. Tells whether it was written.
Result<bool> UpgradePasswordHash(const Executor& database, std::string_view user_id,
                                 std::string_view checked, std::string_view password_hash);

// The language that the user's last login chose.
Status SaveUserLanguage(const Executor& database, std::string_view user_id,
                        std::string_view language);

// The role that a main coordinator gives a hidden account, whose sessions it ends; a user that is
// no longer hidden keeps its own.
Status FollowRemoteRole(const Executor& database, std::string_view user_id, std::string_view role);

// The user's settings of the web pages, as JSON. Fails with kErrNotFound when the user is gone.
Status SaveUserProperty(const Database& database, std::string_view user_id,
                        const SqlBlob& property);

// Ends every session of the user, wherever it was started.
Status EndUserSessions(const Executor& database, std::string_view user_id);

// After the users' records were replaced as a whole, by a restore of a backup: ends the sessions
// of each user whose record differs from `before` (as read before the restore) in what a session
// stands on, its password, role or activation, or who was not there before. The sessions of the
// others go on as they were. A password is the same when the two records hold one digest, or when
// both open with `default_password`, the installation's, which the built-in administrator may hold
// as the older digest on one side and as a bcrypt hash on the other.
Status EndSessionsOfReplacedUsers(const Executor& database, const std::vector<User>& before,
                                  std::string_view default_password);

// Whether the users as the database now holds them (inside a change's transaction, say) leave an
// administrator who can sign in: one of role "admin" who is neither hidden nor deactivated.
Result<bool> AnAdministratorCanSignIn(const Executor& database);

// The personal access token whose text is `secret`, when it is still valid and its owner exists and
// has not been deactivated; else "invalid token" or "token has expired".
Result<AccessToken> FindUsableAccessToken(const Executor& database, std::string_view secret);

}  // namespace velmor::admin
