#include "base/text.h"
#include "services/admin/groups/user_group.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/identity.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/api/user_api.h"
#include "services/admin/users/api/user_changes.h"
#include "services/admin/users/user_response.h"
#include "services/admin/users/user_store.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

struct SortRequest {
  std::optional<std::string> order_by;
  std::optional<std::string> order_rule;
  std::string contains_text;
  bool include_hub_account = false;
  std::optional<int64_t> page;
  std::optional<int64_t> per;

  static constexpr auto kFields =
      Fields(Field("orderBy", &SortRequest::order_by), Field("orderRule", &SortRequest::order_rule),
             Field("containsText", &SortRequest::contains_text),
             Field("includeHubAccount", &SortRequest::include_hub_account),
             Field("page", &SortRequest::page), Field("per", &SortRequest::per));
};

struct NameRequest {
  std::string user_name;
  static constexpr auto kFields = Fields(Field("userName", &NameRequest::user_name));
};

struct PropertyRequest {
  std::string user_name;
  std::optional<std::map<std::string, std::string>> property;
  static constexpr auto kFields = Fields(Field("userName", &PropertyRequest::user_name),
                                         Field("property", &PropertyRequest::property));
};

// The reply records of the users that a query finds; none, with the reply written, on a failure.
struct Listed {
  std::optional<List> records;
  http::Response refusal;
};

Listed ListUsers(UserApi& users, std::string_view condition, const Arguments& arguments,
                 std::string_view tail = {}) {
  const Database database = users.service.store.Primary();
  Result<std::vector<User>> found = SelectUsers(database, condition, arguments, tail);
  if (!found) return {.refusal = Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put()};
  List records;
  for (const User& user : *found) {
    Result<std::vector<UserGroup>> groups = GroupsOfUser(database, user.user_id);
    if (!groups) {
      return {.refusal = Envelope::Failure(500, kMessageDatabase).Log(groups.error()).Put()};
    }
    Result<std::vector<AccessToken>> tokens = GetAccessTokensForUser(database, user.user_id);
    if (!tokens) {
      return {.refusal = Envelope::Failure(500, kMessageDatabase).Log(tokens.error()).Put()};
    }
    records.push_back(
        ToValue(MakeUserResponse(user, *groups, *tokens, users.service.modes.Version()))
            .value_or(Value()));
  }
  return {.records = std::move(records)};
}

// Visible users, and only the caller unless an administrator asks.
void VisibleUsers(const User& caller, std::string& condition, Arguments& arguments) {
  condition = "(hidden = 0 OR hidden IS NULL)";
  if (!caller.IsAdmin()) {
    condition += " AND user_id = ?";
    arguments.emplace_back(caller.user_id);
  }
}

http::Response Index(http::Request& request, UserApi& users) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  std::string condition;
  Arguments arguments;
  VisibleUsers(*caller.user, condition, arguments);
  Listed listed = ListUsers(users, condition, arguments);
  if (!listed.records) return std::move(listed.refusal);
  return Envelope(200, kMessageSuccess, Value(std::move(*listed.records))).Put();
}

std::string_view OrderColumn(std::string_view order_by) {
  if (order_by == "userName") return "username";
  if (order_by == "firstName") return "first_name";
  if (order_by == "lastName") return "last_name";
  if (order_by == "role") return "role";
  return {};
}

http::Response Sort(http::Request& request, UserApi& users) {
  Result<SortRequest> body = BindJson<SortRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  std::string condition;
  Arguments arguments;
  VisibleUsers(*caller.user, condition, arguments);
  if (!body->include_hub_account) condition += " AND role <> 'vss'";
  if (!body->contains_text.empty()) {
    // The text is a LIKE pattern as the client gives it, bound as a value. Both sides in lower
    // case, since a server's LIKE over texts that compare byte by byte heeds the letter case,
    // which SQLite's does not.
    condition +=
        " AND (lower(username) LIKE lower(?) OR lower(first_name) LIKE lower(?) OR "
        "lower(last_name) LIKE lower(?))";
    const std::string pattern = "%" + body->contains_text + "%";
    for (int i = 0; i < 3; ++i) arguments.emplace_back(pattern);
  }
  std::string tail = "ORDER BY ";
  if (body->order_by && body->order_rule) {
    if (const std::string_view column = OrderColumn(*body->order_by); !column.empty()) {
      tail += fmt::format("{} {}, ", column, *body->order_rule == "asc" ? "ASC" : "DESC");
    }
  }
  tail += users.service.store.Primary().Dialect().InsertionOrder("users");
  std::optional<PageInfo> page;
  if (body->page && body->per) {
    if (*body->page < 1 || *body->per < 1) {
      return Envelope::Failure(400, kMessageBadRequest)
          .Log(std::string("invalid page range"))
          .Put();
    }
    const int64_t count =
        users.service.store.Primary()
            .One<int64_t>(fmt::format("SELECT count(*) FROM users WHERE {}", condition), arguments)
            .value_or(0);
    page = MakePageInfo(*body->page, *body->per, count);
    tail += PageClause(*page);
  }
  Listed listed = ListUsers(users, condition, arguments, tail);
  if (!listed.records) return std::move(listed.refusal);
  if (page && page->total_number > 0) {
    return Envelope::Paged(*page, Value(std::move(*listed.records))).Put();
  }
  return Envelope(200, kMessageSuccess, Value(std::move(*listed.records))).Put();
}

http::Response Get(http::Request& request, UserApi& users) {
  Result<NameRequest> body = BindJson<NameRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->user_name.empty()) {
    return Envelope::Failure(400, kMessageBadRequest).Log(std::string("userName missing")).Put();
  }
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  if (!caller.user->IsAdmin() && !SameIdentity(caller.user->username, body->user_name)) {
    return Envelope::Forbidden().LogPut();
  }
  // Hidden accounts are found too.
  Result<std::optional<User>> found =
      FindUserByName(users.service.store.Primary(), body->user_name, Hidden::kIncluded);
  if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
  if (!*found) return Envelope::Failure(404, kMessageNotFound).LogPut();
  if (!caller.user->IsAdmin() && (*found)->user_id != caller.user->user_id) {
    return Envelope::Forbidden().LogPut();
  }
  Listed listed = ListUsers(users, "user_id = ?", MakeArguments((*found)->user_id));
  if (!listed.records) return std::move(listed.refusal);
  if (listed.records->empty()) return Envelope::Failure(404, kMessageNotFound).LogPut();
  return Envelope(200, kMessageSuccess, Value(std::move(*listed.records))).Put();
}

http::Response UpdateProperty(http::Request& request, UserApi& users) {
  Result<PropertyRequest> body = BindJson<PropertyRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->user_name.empty()) {
    return Envelope::Failure(400, kMessageBadRequest).Log(std::string("userName missing")).Put();
  }
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  if (!caller.user->IsAdmin() && !SameIdentity(caller.user->username, body->user_name)) {
    return Envelope::Forbidden().LogPut();
  }
  const Database database = users.service.store.Primary();
  Result<std::optional<User>> found = FindUserByName(database, body->user_name, Hidden::kIncluded);
  if (!found) return Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put();
  if (!*found) return Envelope::Failure(404, kMessageNotFound).LogPut();
  if (!caller.user->IsAdmin() && (*found)->user_id != caller.user->user_id) {
    return Envelope::Forbidden().LogPut();
  }
  User user = std::move(**found);
  user.property.bytes = json::Encode(body->property).value_or("null");
  if (const Status saved = SaveUserProperty(database, user.user_id, user.property); !saved) {
    // Removed since it was read: the change is not there, and is not answered as done.
    if (saved.Is(kErrNotFound)) return Envelope::Failure(404, kMessageNotFound).LogPut();
    return Envelope::Failure(500, "fail to update user").Log(saved.error()).Put();
  }
  const std::vector<UserGroup> groups =
      GroupsOfUser(database, user.user_id).value_or(std::vector<UserGroup>());
  Result<std::vector<AccessToken>> tokens = GetAccessTokensForUser(database, user.user_id);
  if (!tokens) return Envelope::Failure(500, kMessageDatabase).Log(tokens.error()).Put();
  return Envelope(200, kMessageSuccess,
                  UserResponseList(
                      MakeUserResponse(user, groups, *tokens, users.service.modes.Version())))
      .Put();
}

}  // namespace

void AddUserRoutes(http::Router& api, UserApi& users) {
  api.Post("/listUser", [&users](http::Request& request) { return Index(request, users); });
  api.Post("/sortUser", [&users](http::Request& request) { return Sort(request, users); });
  api.Post("/getUser", [&users](http::Request& request) { return Get(request, users); });
  api.Post("/modifyProperty",
           [&users](http::Request& request) { return UpdateProperty(request, users); });
  api.Post("/createUser", [&users](http::Request& request) { return CreateUser(request, users); });
  api.Post("/modifyUser",
           [&users](http::Request& request) { return UpdateUser(request, users, false); });
  api.Post("/deleteUser", [&users](http::Request& request) { return DeleteUser(request, users); });
  api.Post("/changePassword",
           [&users](http::Request& request) { return UpdateUser(request, users, true); });
}

}  // namespace velmor::admin
