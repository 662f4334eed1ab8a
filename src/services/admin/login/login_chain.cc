#include "services/admin/login/login_chain.h"

#include "base/crypto/bcrypt.h"
#include "base/text.h"
#include "platform/guard/secret_checks.h"
#include "platform/installation/keys.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/organization/organization.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/identity.h"
#include "services/admin/store/managed_hubs.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

inline constexpr ErrorKind kErrStandaloneNode{"login to standalone Node Hub is not allowed"};
// A name that no visible user has, or a password that is not the user's: what a guess meets.
inline constexpr ErrorKind kErrWrongPassword{"wrong password"};

// The guesses of one client (see ForwardedClient()) at one name are slowed together: a client that
// guesses an account's password meets the wait, and whoever else signs in, from elsewhere or with
// another name, does not.
guard::SecretChecks& Guesses() { return guard::ProcessSecretChecks(); }

SessionValues ClientOf(const LoginRequest& login, bool client_application) {
  return {.language = login.language,
          .version = login.velmor_version,
          .platform = login.platform,
          .client_application = client_application};
}

Result<Vss> LocalHubOf(const Executor& database, std::string_view hub_id) {
  std::optional<Vss> hub = TRY(FindManagedHub(database, hub_id));
  if (!hub) return Error(kErrNoRows);
  return std::move(*hub);
}

// The role that a remote authority gives the person it admits: the cloud account of the
// organisation is its administrator; a main coordinator states the role, and its hub and broker
// accounts speak for a hub or a broker of the main alone, never for a person on this node.
Result<std::string> RemoteRole(const BasicLoginResponse& answer, bool from_main_coordinator) {
  if (!from_main_coordinator) return std::string("admin");
  const std::string& role = answer.response.front().role;
  if (role.empty()) return Error("the main coordinator named no role");
  if (role == kRoleHubAccount || role == kRoleMqtt) {
    return Errorf("the main coordinator admitted an account of role {:?}", role);
  }
  return role;
}

// The hidden local account of a person admitted elsewhere, made but not stored, so that its
// password hash is made outside the transaction that stores it; none when the name has an account.
Result<std::optional<User>> PrepareHiddenAccount(const Executor& database,
                                                 const Organization& organization,
                                                 const LoginRequest& login,
                                                 const BasicLoginResponse& answer,
                                                 bool from_main_coordinator) {
  if (answer.response.empty()) return Error("the remote login named no user");
  const std::string role = TRY(RemoteRole(answer, from_main_coordinator));
  if (std::optional<User> known =
          TRY(FindUserByName(database, login.user_name, Hidden::kIncluded))) {
    // A hidden account that an earlier login made follows the role that the main states now.
    if (from_main_coordinator && known->hidden && known->role != role) {
      TRY(FollowRemoteRole(database, known->user_id, role));
    }
    return std::optional<User>();
  }
  User user = MakeUser(organization.org_id, organization.org_name, login.user_name, login.password);
  user.language = login.language.value_or("ja");
  user.first_name = answer.response.front().first_name;
  user.last_name = answer.response.front().last_name;
  user.role = role;
  user.verified = true;
  user.hidden = true;
  return std::make_optional(std::move(user));
}

// An account of the login's name, hidden or not, stays as it is; else the prepared one is stored.
Result<User> CreateLocalHiddenAccount(const Executor& database, const LoginRequest& login,
                                      std::optional<User> prepared) {
  if (std::optional<User> known =
          TRY(FindUserByName(database, login.user_name, Hidden::kIncluded))) {
    return std::move(*known);
  }
  if (!prepared) return Error("the account of the remote login went away");
  TRY(InsertUser(database, *prepared));
  return std::move(*prepared);
}

}  // namespace

void LoginRequest::Lowerize() { user_name = AsciiLower(user_name); }

Status LoginRequest::DecryptPassword() {
  if (encrypted_password.empty()) return {};
  Result<std::string> plain = installation::DecryptWebLoginPassword(encrypted_password);
  if (!plain) return Errorf("fail to decrypt password, {}", plain.error());
  password = std::move(*plain);
  return {};
}

Result<User> LoginChain::AuthenticateUser(const Context& context, std::string_view client,
                                          const LoginRequest& login) {
  std::optional<User> user =
      TRY(FindUserByName(service_.store.Primary(), login.user_name, Hidden::kLeftOut));
  // The check is a bcrypt hash of about a quarter of a second on one processor.
  const FairSeats::Permit seat = TRY(Guesses().CostlyTurn(context, client));
  if (!user) {
    // As much work as a wrong password, so that the time of a refusal tells no names.
    crypto::BcryptHash(login.password).Ignore();
    return Error(kErrNoRows).WithKind(kErrWrongPassword).WithKind(kErrNotFound);
  }
  if (!user->MatchesPassword(login.password)) {
    return Error(kErrNoRows).WithKind(kErrWrongPassword).WithKind(kErrNotFound);
  }
  // The right password for a hub that the account does not speak for is no guess.
  if (!user->SpeaksFor(login.vss_id)) {
    return Error(kErrNoRows).WithKind(kErrNotFound);
  }
  return std::move(*user);
}

bool LoginChain::HasDefaultAuthenticate() {
  Result<std::optional<User>> admin =
      FindUserByName(service_.store.Primary(), kDefaultAdminName, Hidden::kLeftOut);
  if (!admin || !*admin) return false;
  // Every web login asks, and the answer changes only with the administrator's password: the
  // check, a whole bcrypt hash, is made once for each stored password.
  const std::string stored = (*admin)->password.value_or("") + "/" + (*admin)->password_hash;
  {
    const std::lock_guard lock(default_check_mutex_);
    if (default_check_ && default_check_->first == stored) return default_check_->second;
  }
  const bool opens = (*admin)->Authenticate(settings_.default_password, true, std::nullopt);
  const std::lock_guard lock(default_check_mutex_);
  default_check_.emplace(stored, opens);
  return opens;
}

Result<User> LoginChain::MainCoordinatorAuthenticate(http::Request& request, std::string_view host,
                                                     const LoginRequest& login) {
  MainCoordinatorClient::UserLogin admitted = TRY(service_.main_coordinator.LoginMainCoordinator(
      request.GetContext(), host, login, request.ClientAddress()));
  const Database database = service_.store.Primary();
  const Organization organization = TRY(GetFirstOrganization(database));
  std::optional<User> prepared =
      TRY(PrepareHiddenAccount(database, organization, login, admitted.answer, true));
  // Found or made in one change: of two first logins of one person at once, the second takes the
  // account that the first made, where its insert was refused as a name taken.
  User user = TRY(database.Transact([&](Connection& transaction) -> Result<User> {
    return CreateLocalHiddenAccount(transaction, login, std::move(prepared));
  }));
  // The user's later requests go on to the main coordinator under this login.
  service_.main_coordinator.KeepUserSession(user.user_id, std::move(admitted.session));
  return user;
}

Result<User> LoginChain::CloudAccountAuthenticate(http::Request& request,
                                                  const LoginRequest& login) {
  const Database database = service_.store.Primary();
  // Read before the account, so that a change of it after this, such as its removal by an
  // administrator while the cloud answers, is seen when the login comes to keep it.
  const uint64_t generation = cloud_.AccountGeneration();
  Organization organization = TRY(GetFirstOrganization(database));
  const CloudAccount account = GetVelmorComAccount(organization, settings_.organization_key_salt);
  // The login's name arrives in lower case; the cloud knows the account as it was set.
  if (account.user.empty() || !SameIdentity(account.user, login.user_name)) {
    return Error(kErrNoRows).WithKind(kErrNotFound);
  }
  const BasicLoginResponse answer =
      TRY(cloud_.LoginVelmorCom(request.GetContext(),
                                {.user = account.user,
                                 .password = login.password,
                                 .language = login.language,
                                 .version = login.velmor_version.value_or(""),
                                 .development = account.force_development},
                                generation));
  std::optional<User> prepared =
      TRY(PrepareHiddenAccount(database, organization, login, answer, false));
  return database.Transact([&](Connection& transaction) -> Result<User> {
    // Written only while the account is still the one that the login was made for: a change
    // stored during the login stays, and the login fails.
    Organization stored = TRY(GetFirstOrganization(transaction));
    const CloudAccount now = GetVelmorComAccount(stored, settings_.organization_key_salt);
    // Another login of the same account may have stored it first, with this login's password.
    const bool same = stored.org_id == organization.org_id && now.user == account.user &&
                      now.force_development == account.force_development &&
                      (now.password == account.password || now.password == login.password);
    if (!same) {
      return Error(kErrChanged, "the cloud account was changed while its login was under way");
    }
    User user = TRY(CreateLocalHiddenAccount(transaction, login, std::move(prepared)));
    TRY(UpdateVelmorComAccount(transaction, stored, account.user, login.password, login.language,
                               login.velmor_version, false, settings_.organization_key_salt));
    return user;
  });
}

LoginOutcome LoginChain::Refuse(const http::Request& request, bool admitted, int code,
                                std::string_view message, const Detail& cause,
                                const LoginRequest* guessed, std::string_view client) {
  if (guessed != nullptr) Guesses().Failed(client, guessed->user_name);
  LoginOutcome outcome{.refusal = Envelope::Failure(code, message).Log(cause).Put()};
  // A refused login leaves no session behind.
  if (admitted) authentication_.EndSession(request, outcome.refusal.headers);
  return outcome;
}

LoginOutcome LoginChain::DoAuthenticate(http::Request& request, const LoginRequest& login,
                                        bool token_mode, bool client_application) {
  const std::string client = ForwardedClient(request);
  if (const Status paced = Guesses().AwaitTurn(request.GetContext(), client, login.user_name);
      !paced) {
    return {.refusal = Envelope::Failure(401, kMessageFailToLogin).Log(paced.error()).Put()};
  }
  return RunChain(request, client, login, token_mode, client_application);
}

LoginOutcome LoginChain::RunChain(http::Request& request, std::string_view client,
                                  const LoginRequest& login, bool token_mode,
                                  bool client_application) {
  const bool main = service_.record.Role() == kRoleMain;
  const std::string main_host = main ? std::string() : service_.modes.MainCoordinator();
  Result<User> local = Error(kErrNotFound);
  bool remote = false;
  if (client_application && !main) {
    // A node asks its main coordinator alone.
    if (main_host.empty()) {
      return Refuse(request, false, 401, kMessageFailToLogin, Error(kErrStandaloneNode));
    }
    local = MainCoordinatorAuthenticate(request, main_host, login);
    if (!local) {
      return Refuse(request, false, 401, kMessageFailToLogin, local.error(), &login, client);
    }
    remote = true;
  } else {
    local = AuthenticateUser(request.GetContext(), client, login);
    if (!local && (local.error().Is(kErrLineFull) || request.GetContext().Done())) {
      return Refuse(request, false, 401, kMessageFailToLogin, local.error());
    }
    if (!local && !local.error().Is(kErrNotFound)) {
      if (client_application) {
        return Refuse(request, false, 401, kMessageFailToLogin, local.error());
      }
      return Refuse(request, false, 500, kMessageDatabase, local.error());
    }
    if (!local) {
      const bool wrong_password = local.error().Is(kErrWrongPassword);
      local = CloudAccountAuthenticate(request, login);
      if (!local && !client_application && !main && !main_host.empty()) {
        local = MainCoordinatorAuthenticate(request, main_host, login);
      }
      // A guess: a wrong password here, or one that a remote authority refused; not an account
      // that changed while the cloud answered.
      if (!local) {
        const bool guessed =
            wrong_password || (!local.error().Is(kErrNotFound) && !local.error().Is(kErrChanged));
        return Refuse(request, false, 401, kMessageFailToLogin, local.error(),
                      guessed ? &login : nullptr, client);
      }
      remote = true;
    }
  }
  User user = std::move(*local);
  if (token_mode && !remote) {
    // The password was right: no failure of the client's.
    return {.refusal = Envelope::Failure(401, kMessageFailToLogin)
                           .Log(Error("token auth not supported"))
                           .Put()};
  }

  if (!client_application && !remote) {
    // Only what the login changes is written, so that a change made meanwhile by another request
    // stays; the new hash only while the older digest that was checked is still the stored one.
    if (user.password && !user.password->empty()) {
      const std::string checked = *user.password;
      User upgraded = user;
      if (upgraded.UpdatePassword("", login.password)) {
        const Result<bool> saved = UpgradePasswordHash(service_.store.Primary(), user.user_id,
                                                       checked, upgraded.password_hash);
        if (!saved) return Refuse(request, true, 500, kMessageDatabase, saved.error());
        if (*saved) user = std::move(upgraded);
      }
    }
    if (login.language && *login.language != user.language) {
      user.language = *login.language;
      if (const Status saved =
              SaveUserLanguage(service_.store.Primary(), user.user_id, user.language);
          !saved) {
        return Refuse(request, true, 500, kMessageDatabase, saved.error());
      }
    }
  }
  http::Headers headers;
  authentication_.StartSession(request, headers, user, ClientOf(login, client_application));
  return Tail(request, login, std::move(user), std::move(headers));
}

LoginOutcome LoginChain::Tail(const http::Request& request, const LoginRequest& login, User user,
                              http::Headers headers) {
  const bool hub_account = user.role == kRoleHubAccount;
  // A deactivated user is refused; unset counts as inactive only for hub accounts.
  if ((hub_account && (!user.verified || !user.active.value_or(false))) ||
      user.active == std::optional<bool>(false)) {
    return Refuse(request, true, 401, kMessageFailToLogin, Error("user is not active"));
  }
  const Database database = service_.store.Primary();
  Result<std::vector<UserGroup>> groups = GroupsOfUser(database, user.user_id);
  if (!groups) return Refuse(request, true, 500, kMessageDatabase, groups.error());
  Result<std::vector<AccessToken>> tokens = GetAccessTokensForUser(database, user.user_id);
  if (!tokens) return Refuse(request, true, 500, kMessageDatabase, tokens.error());
  UserResponse response = MakeUserResponse(user, *groups, *tokens, service_.modes.Version());
  if (hub_account) {
    if (!login.vss_id) {
      return Refuse(request, true, 401, kMessageFailToLogin, Error("hub account without hub"));
    }
    Result<Vss> hub = LocalHubOf(database, *login.vss_id);
    if (!hub) return Refuse(request, true, 500, kMessageDatabase, hub.error());
    response.client_certificate_enabled = hub->GetProperty().ClientCertificateEnabled();
    response.accessible_users = hub->GetAccessibleUsers();
    if (login.velmor_version && *login.velmor_version != hub->loomix_version) {
      SaveHubVersion(database, hub->id, *login.velmor_version).Ignore();
    }
  }
  return {.admitted = Admitted{.user = std::move(user),
                               .response = std::move(response),
                               .headers = std::move(headers)}};
}

}  // namespace velmor::admin
