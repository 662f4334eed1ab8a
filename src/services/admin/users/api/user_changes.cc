#include "services/admin/users/api/user_changes.h"

#include "base/text.h"
#include "platform/guard/secret_checks.h"
#include "services/admin/broker/broker.h"
#include "services/admin/federation/main_coordinator.h"
#include "services/admin/groups/user_group.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/files.h"
#include "services/admin/store/identity.h"
#include "services/admin/store/managed_hubs.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user_response.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 32;

struct CreateRequest {
  std::string user_name;
  std::string password;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> language;
  std::optional<bool> is_owner;
  std::optional<std::string> role;
  std::optional<bool> active;
  std::vector<std::string> vss_bindings;
  std::vector<std::string> group_ids;
  std::optional<std::string> cert_cn;
  std::optional<std::string> cert_dns;
  std::optional<std::string> cert_ips;

  static constexpr auto kFields = Fields(
      Field("userName", &CreateRequest::user_name), Field("password", &CreateRequest::password),
      Field("firstName", &CreateRequest::first_name), Field("lastName", &CreateRequest::last_name),
      Field("language", &CreateRequest::language), Field("isOwner", &CreateRequest::is_owner),
      Field("role", &CreateRequest::role), Field("active", &CreateRequest::active),
      Field("vssBindings", &CreateRequest::vss_bindings),
      Field("groupIds", &CreateRequest::group_ids), Field("certCN", &CreateRequest::cert_cn),
      Field("certDNS", &CreateRequest::cert_dns), Field("certIPs", &CreateRequest::cert_ips));
};

struct UpdateRequest {
  std::string user_name;
  std::optional<std::string> old_password;
  std::string password;
  std::string new_password;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> language;
  std::optional<std::string> role;
  std::optional<bool> active;
  std::optional<std::vector<std::string>> vss_bindings;
  std::optional<std::vector<std::string>> group_ids;
  std::optional<std::string> profile_image;

  static constexpr auto kFields = Fields(
      Field("userName", &UpdateRequest::user_name),
      Field("oldPassword", &UpdateRequest::old_password),
      Field("password", &UpdateRequest::password),
      Field("newPassword", &UpdateRequest::new_password),
      Field("firstName", &UpdateRequest::first_name), Field("lastName", &UpdateRequest::last_name),
      Field("language", &UpdateRequest::language), Field("role", &UpdateRequest::role),
      Field("active", &UpdateRequest::active), Field("vssBindings", &UpdateRequest::vss_bindings),
      Field("groupIds", &UpdateRequest::group_ids),
      Field("profileImage", &UpdateRequest::profile_image));
};

struct DeleteRequest {
  std::string user_name;
  static constexpr auto kFields = Fields(Field("userName", &DeleteRequest::user_name));
};

bool LengthFits(std::string_view password) {
  return password.size() >= kMinPassword && password.size() <= kMaxPassword;
}

http::Response BadRequest(std::string_view why) {
  return Envelope::Failure(400, kMessageBadRequest).Log(std::string(why)).Put();
}

// The name and the password reach host programs: the broker's user scripts for an account of role
// "mqtt", and passwd for the built-in administrator, which read a password as one line.
std::optional<http::Response> RefuseForHost(std::string_view name, std::string_view password) {
  Status checked = CheckHostText("userName", name);
  if (checked) checked = CheckHostPassword("password", password);
  if (!checked) return BadRequest(checked.error().Text());
  return std::nullopt;
}

// Another change of the same password that comes between its check and the store is met by
// checking again, this many times in all.
constexpr int kPasswordChangeAttempts = 3;

// A seat for password work of the request's client, which waits behind the client's own earlier
// work and in front of nobody else's.
Result<FairSeats::Permit> PasswordSeat(http::Request& request) {
  return guard::ProcessSecretChecks().CostlyTurn(request.GetContext(), ForwardedClient(request));
}

// The reply when no seat came: too many of the client's own wait, or the request ended first.
http::Response NoSeat(const Error& why, std::string_view failure) {
  if (why.Is(kErrLineFull)) return Envelope::Failure(429, kErrLineFull.text).Log(why).Put();
  return Envelope::Failure(500, failure).Log(why).Put();
}

http::Response Forbidden(std::string_view why) {
  return Envelope::Forbidden().Log(std::string(why)).Put();
}

http::Response Success(const User& user, const std::vector<UserGroup>& groups,
                       const std::vector<AccessToken>& tokens, UserApi& users) {
  return Envelope(200, kMessageSuccess,
                  UserResponseList(
                      MakeUserResponse(user, groups, tokens, users.service.modes.Version())))
      .Put();
}

inline constexpr ErrorKind kErrLastAdmin{"at least one admin needed"};

// Fails with kErrLastAdmin, so that the transaction rolls back, when the change made in it leaves
// no administrator who can sign in. Asked after the change, inside its transaction, it holds also
// when two administrators change each other at the same moment.
Status KeepAnAdministrator(const Executor& transaction) {
  if (!TRY(AnAdministratorCanSignIn(transaction))) return Error(kErrLastAdmin);
  return {};
}

// The bindings are stored joined, so each must be a hub ID that does not split there.
bool ValidBindings(const std::vector<std::string>& bindings) {
  return std::ranges::all_of(bindings,
                             [](const std::string& hub_id) { return IsValidHubId(hub_id); });
}

constexpr std::string_view kBrokerUsersJob = "broker users";

void WarnUnless(const Status& done, std::string_view what) {
  if (!done) ServiceLog()->Print(fmt::format("Warning: failed to {}: {}", what, done.error()));
}

// Keeps the broker user in step with a changed account: a new password of an account that stays
// "mqtt" is set on the broker user, an account that leaves the role loses it, and one that takes
// the role gets one when the change gives the password it needs. The broker's add sets the
// password of a user that exists, so a new password needs no delete first, and a failed change
// leaves the broker user with the password it had.
// The broker's users are changed after the account is stored: cut off by a client that left, the
// change would leave the broker with a user, or a password, that the account no longer has. So it
// runs to its end whatever becomes of the request, which waits for it all the same: the lock of
// the users' changes is held meanwhile, and the broker takes them in the order of the store.
void SetBrokerUser(UserApi& users, const std::string& name, const std::string& password,
                   std::string_view what) {
  WarnUnless(users.service.maintenance.Run(
                 Context(), kBrokerUsersJob,
                 [name, password](const Context& job) { return AddMQTTUser(job, name, password); }),
             what);
}

void DeleteBrokerUser(UserApi& users, const std::string& name) {
  WarnUnless(users.service.maintenance.Run(
                 Context(), kBrokerUsersJob,
                 [name](const Context& job) { return DeleteMQTTUser(job, name); }),
             "delete MQTT user");
}

void MirrorMQTTUser(UserApi& users, const User& user, std::string_view former_role,
                    const std::string& password) {
  const bool was = former_role == kRoleMqtt;
  const bool is = user.role == kRoleMqtt;
  if (was && is) {
    if (password.empty()) return;
    SetBrokerUser(users, user.username, password, "update MQTT user password");
  } else if (was) {
    DeleteBrokerUser(users, user.username);
  } else if (is && !password.empty()) {
    SetBrokerUser(users, user.username, password, "create MQTT user");
  }
}

}  // namespace

http::Response CreateUser(http::Request& request, UserApi& users) {
  Result<CreateRequest> body = BindJson<CreateRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  const std::string name = AsciiLower(TrimSpace(body->user_name));
  const std::string password(TrimSpace(body->password));
  if (name.empty() || password.empty()) return BadRequest("userName or password missing");
  if (!LengthFits(password)) return BadRequest("invalid password length");
  // The name becomes the name of the certificate file.
  if (!IsValidNewUsername(name)) return BadRequest("invalid user name");
  if (!ValidBindings(body->vss_bindings)) return BadRequest("invalid vssBindings");
  if (std::optional<http::Response> refused = RefuseForHost(name, password)) return *refused;
  const Gated caller = users.authentication.RequireAdmin(request);
  if (!caller) return caller.refusal;

  const Database database = users.service.store.Primary();
  const auto name_taken = [&]() -> std::optional<http::Response> {
    Result<std::optional<User>> taken = FindUserByName(database, name, Hidden::kIncluded);
    if (!taken) return Envelope::Failure(500, kMessageDatabase).Log(taken.error()).Put();
    if (*taken) return Forbidden("email address already exists");
    return std::nullopt;
  };
  // The costly work, the password's hash and the key pair, comes before the lock, which only the
  // store's change needs, in the client's turn: a client who creates users in a loop holds up
  // nobody's change but its own. A name that is taken costs none of it.
  if (std::optional<http::Response> taken = name_taken()) return *taken;
  std::optional<User> made;
  std::optional<HubKeyPair> pair;
  {
    Result<FairSeats::Permit> seat = PasswordSeat(request);
    if (!seat) return NoSeat(seat.error(), "fail to create user");
    made = MakeUser(caller.user->org_id, caller.user->org_name, name, password);
    made->role = body->role.value_or(std::string(kRoleNormal));
    if (made->CanLoginVS()) {
      Result<std::optional<HubKeyPair>> generated = users.generate_key_pair(made->user_id, false);
      if (!generated) {
        return Envelope::Failure(500, "fail to create user")
            .Log(generated.error().Wrap("fail to generate key pair"))
            .Put();
      }
      pair = std::move(*generated);
    }
  }
  User user = std::move(*made);
  const std::lock_guard lock(users.user_group_mutex);
  if (std::optional<http::Response> taken = name_taken()) return *taken;

  if (body->first_name) user.first_name = body->first_name;
  if (body->last_name) user.last_name = body->last_name;
  if (body->language) user.language = *body->language;
  if (body->is_owner) user.is_owner = body->is_owner;
  // A user made without the flag is active, as every new user.
  if (body->active) user.active = body->active;
  user.verified = true;
  if (user.role == kRoleHubAccount) user.SetVSSBindings(body->vss_bindings);
  Result<std::vector<UserGroup>> groups = LoadGroups(database, body->group_ids);
  if (!groups) return Envelope::Failure(500, kMessageDatabase).Log(groups.error()).Put();

  bool raced = false;
  const Status created = database.Transact([&](Connection& transaction) -> Status {
    // A hub registers without the lock above: the name is checked again under the write lock.
    if (TRY(FindUserByName(transaction, name, Hidden::kIncluded))) {
      raced = true;
      return Error(kErrDuplicate);
    }
    TRY(InsertUser(transaction, user));
    TRY(ReplaceMemberships(transaction, user.user_id, *groups));
    if (!pair) return {};
    if (!user.SetKeyPair(pair, users.settings.user_key_salt)) return Error("fail to set key pair");
    TRY(SaveUser(transaction, user));
    return user.SaveUserCert(users.settings.certificate_folder);
  });
  if (raced) return Forbidden("email address already exists");
  if (!created) return Envelope::Failure(500, "fail to create user").Log(created.error()).Put();
  if (user.role == kRoleMqtt) SetBrokerUser(users, name, password, "create MQTT user");
  return Success(user, *groups, {}, users);
}

http::Response UpdateUser(http::Request& request, UserApi& users, bool own_account) {
  std::optional<User> caller;
  if (own_account) {
    Gated gated = users.authentication.RequireAuthenticated(request);
    if (!gated) return std::move(gated.refusal);
    caller = std::move(gated.user);
  }
  Result<UpdateRequest> body = BindJson<UpdateRequest>(request);
  if (!body) {
    if (own_account) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPutDirect();
    return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  }
  // The own account is the caller's, whatever the body names.
  if (caller) body->user_name = caller->username;
  if (body->user_name.empty()) return Envelope::Failure(400, "userName missing").LogPut();
  if (!caller) {
    Gated gated = users.authentication.RequireAuthenticated(request);
    if (!gated) return std::move(gated.refusal);
    caller = std::move(gated.user);
  }
  const bool admin = caller->IsAdmin();
  if (!admin && !SameIdentity(caller->username, body->user_name)) {
    return Envelope::Forbidden().LogPut();
  }

  const std::string old_text(TrimSpace(body->old_password.value_or(body->password)));
  std::string new_text(TrimSpace(body->new_password));
  const Database database = users.service.store.Primary();
  // The password's check and hash come before the lock, which only the store's change needs: a
  // client who changes passwords in a loop holds up nobody's change but its own. The change is
  // made only if the stored password is still the one that was checked.
  std::unique_lock lock(users.user_group_mutex, std::defer_lock);
  std::optional<FairSeats::Permit> changing_password;
  User stored;
  User target;
  for (int attempt = 0;; ++attempt) {
    Result<std::optional<User>> found =
        FindUserByName(database, body->user_name, Hidden::kIncluded);
    if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
    if (!*found) return Envelope::Failure(404, kMessageNotFound).LogPut();
    // Two spellings of one name that an older version stored apart are two users.
    if (!admin && (*found)->user_id != caller->user_id) return Envelope::Forbidden().LogPut();
    if (!new_text.empty()) {
      if (old_text.empty()) return BadRequest("missing old password");
      if (!LengthFits(new_text)) return BadRequest("invalid password length");
    } else if (!old_text.empty()) {
      if (!LengthFits(old_text)) return BadRequest("invalid password length");
    }
    // Only a password that is set goes on to the host; the old one is only compared.
    if (const Status checked =
            CheckHostPassword("password", new_text.empty() ? old_text : new_text);
        !checked) {
      return BadRequest(checked.error().Text());
    }
    User hashed = **found;
    if (!old_text.empty()) {
      if (!changing_password) {
        Result<FairSeats::Permit> turn = users.password_changes.Acquire(
            request.GetContext(), hashed.user_id, kWaitingChecksOfOneClient);
        if (!turn) return NoSeat(turn.error(), "fail to update user");
        changing_password.emplace(std::move(*turn));
      }
      // A wrong old password is a guess, as a wrong login of the name is, and is slowed with them.
      const std::string client = ForwardedClient(request);
      if (!new_text.empty()) {
        if (const Status paced = guard::ProcessSecretChecks().AwaitTurn(request.GetContext(),
                                                                        client, hashed.username);
            !paced) {
          return Envelope::Failure(404, kMessageNotFound).Log(paced.error()).Put();
        }
      }
      Result<FairSeats::Permit> seat = PasswordSeat(request);
      if (!seat) return NoSeat(seat.error(), "fail to update user");
      if (!new_text.empty() && !hashed.UpdatePassword(old_text, new_text)) {
        guard::ProcessSecretChecks().Failed(client, hashed.username);
        return Envelope::Failure(404, kMessageNotFound)
            .Log(std::string("password incorrect"))
            .Put();
      }
      if (new_text.empty() && !hashed.UpdatePassword("", old_text)) {
        return Envelope::Failure(500, "fail to update user").LogPut();
      }
    }
    lock.lock();
    Result<std::optional<User>> current =
        FindUserByName(database, body->user_name, Hidden::kIncluded);
    if (!current) return Envelope::Failure(500, kMessageDatabase).Log(current.error()).Put();
    if (!*current) return Envelope::Failure(404, kMessageNotFound).LogPut();
    if (!admin && (*current)->user_id != caller->user_id) return Envelope::Forbidden().LogPut();
    if (old_text.empty()) {
      stored = std::move(**current);
      target = stored;
      break;
    }
    if ((*current)->user_id == (*found)->user_id && (*current)->password == (*found)->password &&
        (*current)->password_hash == (*found)->password_hash) {
      stored = std::move(**current);
      target = stored;
      target.password = hashed.password;
      target.password_hash = hashed.password_hash;
      break;
    }
    lock.unlock();
    if (attempt == kPasswordChangeAttempts - 1) {
      return Envelope::Failure(500, "fail to update user")
          .Log(std::string("the password changed meanwhile"))
          .Put();
    }
  }
  if (new_text.empty()) new_text = old_text;
  const std::string former_role = target.role;
  if (body->first_name) target.first_name = body->first_name;
  if (body->last_name) target.last_name = body->last_name;

  std::optional<std::vector<UserGroup>> groups;
  if (admin) {
    // Whether an administrator who can sign in is left is asked in the change's transaction.
    if (body->role) target.role = *body->role;
    if (body->active) target.active = body->active;
    if (target.role == kRoleHubAccount) {
      if (body->vss_bindings && !ValidBindings(*body->vss_bindings)) {
        return BadRequest("invalid vssBindings");
      }
      if (body->vss_bindings) target.SetVSSBindings(*body->vss_bindings);
    } else {
      target.vss_bindings = "";
    }
    if (body->group_ids) {
      Result<std::vector<UserGroup>> loaded = LoadGroups(database, *body->group_ids);
      if (!loaded) return Envelope::Failure(500, kMessageDatabase).Log(loaded.error()).Put();
      groups = std::move(*loaded);
    }
  }

  // A new password or role ends the user's sessions: whoever kept a copy of a cookie keeps
  // neither the account nor the rights it had.
  const bool ends_sessions = target.password != stored.password ||
                             target.password_hash != stored.password_hash ||
                             target.role != stored.role;
  if (ends_sessions) target.session_generation = stored.session_generation.value_or(0) + 1;
  const Status updated = database.Transact([&](Connection& transaction) -> Status {
    if (groups) TRY(ReplaceMemberships(transaction, target.user_id, *groups));
    TRY(SaveUserChanges(transaction, stored, target));
    TRY(KeepAnAdministrator(transaction));
    if (target.username == kDefaultAdminName && !new_text.empty()) {
      TRY(users.service.record.UpdateDefaultUserPassword(new_text));
    }
    return {};
  });
  if (!updated && updated.error().Is(kErrLastAdmin)) return Forbidden(kErrLastAdmin.text);
  if (!updated) return Envelope::Failure(500, "fail to update user").Log(updated.error()).Put();
  MirrorMQTTUser(users, target, former_role, new_text);

  Result<std::vector<UserGroup>> after = GroupsOfUser(database, target.user_id);
  Result<std::vector<AccessToken>> tokens = GetAccessTokensForUser(database, target.user_id);
  if (!tokens) return Envelope::Failure(500, kMessageDatabase).Log(tokens.error()).Put();
  http::Response reply = Success(target, after.value_or(std::vector<UserGroup>()), *tokens, users);
  // The session that made the change goes on.
  if (ends_sessions && target.user_id == caller->user_id) {
    users.authentication.RenewSession(request, reply.headers, target);
  }
  return reply;
}

http::Response DeleteUser(http::Request& request, UserApi& users) {
  Result<DeleteRequest> body = BindJson<DeleteRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->user_name.empty()) return BadRequest("userName missing");
  const Gated caller = users.authentication.RequireAdmin(request);
  if (!caller) return caller.refusal;

  const std::lock_guard lock(users.user_group_mutex);
  const Database database = users.service.store.Primary();
  Result<std::optional<User>> found = FindUserByName(database, body->user_name, Hidden::kIncluded);
  if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
  if (!*found) return Envelope::Failure(404, kMessageNotFound).LogPut();
  const User target = std::move(**found);
  const std::vector<UserGroup> groups =
      GroupsOfUser(database, target.user_id).value_or(std::vector<UserGroup>());
  // The user and what it owns in the store go in one change, with the check that an administrator
  // who can sign in is left: nothing is removed for the last one, and an upload or a hub that came
  // meanwhile is removed with the rest, or finds its owner gone.
  std::vector<FileInfo> feedback;
  const Status deleted = database.Transact([&](Connection& transaction) -> Status {
    TRY(DeleteHubsOfOwner(transaction, target.user_id));
    feedback = TRY(DeleteFilesOfOwner(transaction, target.user_id));
    TRY(DeleteAccessTokensForUser(transaction, target.user_id));
    TRY(DeleteUserRecord(transaction, target.user_id));
    return KeepAnAdministrator(transaction);
  });
  if (!deleted && deleted.error().Is(kErrLastAdmin)) return Forbidden(kErrLastAdmin.text);
  if (!deleted) return Envelope::Failure(500, "fail to delete user").Log(deleted.error()).Put();
  RemoveFolderForUser(
      users.service.store.Folders(),
      {.user_id = target.user_id, .username = target.username, .org_id = target.org_id});
  RemoveFeedbackFiles(users.service.store.Folders(), feedback);
  target.DeleteUserCert(users.settings.certificate_folder).Ignore();
  if (target.role == kRoleMqtt) DeleteBrokerUser(users, target.username);
  return Success(target, groups, {}, users);
}

}  // namespace velmor::admin
