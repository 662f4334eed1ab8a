#include "services/admin/groups/api/group_routes.h"

#include <algorithm>
#include <map>

#include "base/numbers.h"
#include "base/text.h"
#include "services/admin/groups/user_group.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/identity.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

struct GroupRequest {
  std::string workgroup_id;  // Accepted and ignored: the owner is the caller's organisation.
  std::optional<bool> list_users;
  std::optional<std::string> order_by;
  std::optional<std::string> order_rule;
  std::string contains_text;
  std::optional<int64_t> page;
  std::optional<int64_t> per;
  std::string group_id;
  std::string group_name;
  std::vector<std::string> users;
  std::vector<std::string> supers;
  std::vector<std::string> subords;

  static constexpr auto kFields = Fields(
      Field("workgroupId", &GroupRequest::workgroup_id),
      Field("listUsers", &GroupRequest::list_users), Field("orderBy", &GroupRequest::order_by),
      Field("orderRule", &GroupRequest::order_rule),
      Field("containsText", &GroupRequest::contains_text), Field("page", &GroupRequest::page),
      Field("per", &GroupRequest::per), Field("groupId", &GroupRequest::group_id),
      Field("groupName", &GroupRequest::group_name), Field("users", &GroupRequest::users),
      Field("supers", &GroupRequest::supers), Field("subords", &GroupRequest::subords));
};

struct MemberResponse {
  std::string user_id;
  std::string user_name;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;

  static constexpr auto kFields = Fields(
      Field("userId", &MemberResponse::user_id), Field("userName", &MemberResponse::user_name),
      Field("firstName", &MemberResponse::first_name).OmitEmpty(),
      Field("lastName", &MemberResponse::last_name).OmitEmpty());
};

struct LinkResponse {
  std::string group_id;
  std::string group_name;
  static constexpr auto kFields = Fields(Field("groupId", &LinkResponse::group_id),
                                         Field("groupName", &LinkResponse::group_name));
};

struct GroupResponse {
  std::string group_id;
  std::string group_name;
  std::vector<MemberResponse> users;
  std::vector<LinkResponse> supers;
  std::vector<LinkResponse> subords;

  static constexpr auto kFields = Fields(Field("groupId", &GroupResponse::group_id),
                                         Field("groupName", &GroupResponse::group_name),
                                         Field("users", &GroupResponse::users).OmitEmpty(),
                                         Field("supers", &GroupResponse::supers).OmitEmpty(),
                                         Field("subords", &GroupResponse::subords).OmitEmpty());
};

// A group with what it links to, as stored or as a change leaves it.
struct Linked {
  UserGroup group;
  std::vector<User> members;
  std::vector<UserGroup> supers;
  std::vector<UserGroup> subords;
};

Value ResponseOf(const Linked& linked) {
  GroupResponse response{.group_id = linked.group.group_id, .group_name = linked.group.gropu_name};
  for (const User& user : linked.members) {
    response.users.push_back({.user_id = user.user_id,
                              .user_name = user.username,
                              .first_name = user.first_name,
                              .last_name = user.last_name});
  }
  for (const UserGroup& group : linked.supers) {
    response.supers.push_back({.group_id = group.group_id, .group_name = group.gropu_name});
  }
  for (const UserGroup& group : linked.subords) {
    response.subords.push_back({.group_id = group.group_id, .group_name = group.gropu_name});
  }
  return ToValue(response).value_or(Value());
}

Result<std::vector<User>> MembersOf(const Executor& database, std::string_view group_id) {
  return SelectUsers(database,
                     "user_id IN (SELECT user_user_id FROM user_group_users WHERE "
                     "user_group_group_id = ?)",
                     MakeArguments(group_id));
}

// The users of those names, read a piece at a time so that no statement binds too many.
Result<std::vector<User>> LoadUsers(const Executor& database,
                                    const std::vector<std::string>& names) {
  std::vector<User> users;
  for (size_t start = 0; start < names.size(); start += kGroupsPerRead) {
    const auto first = names.begin() + static_cast<ptrdiff_t>(start);
    const std::vector<std::string> piece(
        first, first + static_cast<ptrdiff_t>(std::min(kGroupsPerRead, names.size() - start)));
    for (User& user : TRY(FindUsersByNames(database, piece))) {
      if (std::ranges::none_of(users,
                               [&](const User& each) { return each.user_id == user.user_id; }))
        users.push_back(std::move(user));
    }
  }
  return users;
}

Result<Linked> LoadLinks(const Executor& database, UserGroup group) {
  Linked linked{.group = std::move(group)};
  linked.members = TRY(MembersOf(database, linked.group.group_id));
  linked.supers = TRY(LoadGroups(database, GetSupers(linked.group)));
  linked.subords = TRY(LoadGroups(database, GetSubords(linked.group)));
  return linked;
}

Result<std::vector<UserGroup>> SelectGroups(const Executor& database, std::string_view condition,
                                            const Arguments& arguments,
                                            std::string_view tail = {}) {
  return database.All<UserGroup>(
      fmt::format("SELECT {} FROM user_groups WHERE {} {}", ColumnList<UserGroup>(), condition,
                  tail.empty() ? "ORDER BY " + database.Dialect().InsertionOrder("user_groups")
                               : std::string(tail)),
      arguments);
}

http::Response DatabaseError(const Error& error) {
  return Envelope::Failure(500, kMessageDatabase).Log(error).Put();
}

http::Response BadRequest(std::string_view why) {
  return Envelope::Failure(400, kMessageBadRequest).Log(std::string(why)).Put();
}

// The listing of the groups that a query selects; its reply when a read fails.
struct Listing {
  std::optional<List> items;
  http::Response refusal;
};

Listing ListGroups(const Executor& database, std::string_view condition, const Arguments& arguments,
                   bool list_users, std::string_view tail = {}) {
  Result<std::vector<UserGroup>> groups = SelectGroups(database, condition, arguments, tail);
  if (!groups) return {.refusal = DatabaseError(groups.error())};
  List items;
  for (UserGroup& group : *groups) {
    if (!list_users) {
      items.push_back(ResponseOf({.group = std::move(group)}));
      continue;
    }
    Result<Linked> linked = LoadLinks(database, std::move(group));
    if (!linked) return {.refusal = DatabaseError(linked.error())};
    items.push_back(ResponseOf(*linked));
  }
  return {.items = std::move(items)};
}

http::Response Answer(Listing listing) {
  if (!listing.items) return std::move(listing.refusal);
  return Envelope(200, kMessageSuccess, Value(std::move(*listing.items))).Put();
}

bool Contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// How many members, superiors or subordinates one request may name.
constexpr size_t kMaxListed = 10'000;

// Why a new or changed group's request cannot be taken; empty when it can.
std::string_view ProblemOf(const GroupRequest& request) {
  if (request.group_name.empty()) return "groupName missing";
  for (const std::vector<std::string>* list : {&request.users, &request.supers, &request.subords}) {
    if (list->size() > kMaxListed) return "too many users, supers or subords";
  }
  // The links are stored joined: an identifier that holds the separator would be read back as
  // other groups, on one side of the link alone.
  for (const std::vector<std::string>* list : {&request.supers, &request.subords}) {
    if (std::ranges::any_of(*list, [](const std::string& id) {
          return id.find(kGroupIdSeparator) != std::string::npos;
        })) {
      return "invalid group ID in supers or subords";
    }
  }
  for (const std::string& id : request.subords) {
    if (Contains(request.supers, id)) return "supers/subords conflict";
  }
  return {};
}

// One side of the links: those that stay, in the request's order, then those that are new; and
// those that the request no longer names.
struct LinkChange {
  std::vector<UserGroup> kept;
  std::vector<UserGroup> added;
  std::vector<UserGroup> dropped;
};

Result<LinkChange> ChangeLinks(const Executor& database, const std::vector<std::string>& stored_ids,
                               const std::vector<std::string>& wanted) {
  LinkChange change;
  const std::vector<UserGroup> stored = TRY(LoadGroups(database, stored_ids));
  std::vector<std::string> missing;
  for (const std::string& id : wanted) {
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const UserGroup& group) { return group.group_id == id; });
    if (found != stored.end()) {
      change.kept.push_back(*found);
    } else {
      missing.push_back(id);
    }
  }
  change.added = TRY(LoadGroups(database, missing));
  for (const UserGroup& group : stored) {
    if (!Contains(wanted, group.group_id)) change.dropped.push_back(group);
  }
  return change;
}

// Links the group to the request's members, superiors and subordinates, on both sides; the group
// itself is left to the caller to store.
Result<Linked> Link(const Executor& transaction, const GroupRequest& request, UserGroup group,
                    bool is_new) {
  Linked linked;
  if (is_new) {
    linked.members = TRY(LoadUsers(transaction, request.users));
  } else {
    const std::vector<User> current = TRY(MembersOf(transaction, group.group_id));
    std::vector<std::string> joining;
    for (const std::string& name : request.users) {
      const auto found = std::find_if(current.begin(), current.end(), [&](const User& user) {
        return SameIdentity(user.username, name);
      });
      if (found != current.end()) {
        linked.members.push_back(*found);
      } else {
        joining.push_back(name);
      }
    }
    for (const User& user : TRY(LoadUsers(transaction, joining))) linked.members.push_back(user);
  }
  const LinkChange supers = TRY(ChangeLinks(
      transaction, is_new ? std::vector<std::string>() : GetSupers(group), request.supers));
  const LinkChange subords = TRY(ChangeLinks(
      transaction, is_new ? std::vector<std::string>() : GetSubords(group), request.subords));

  std::map<std::string, UserGroup> changed;
  const auto other = [&](const UserGroup& neighbour) -> UserGroup& {
    return changed.try_emplace(neighbour.group_id, neighbour).first->second;
  };
  for (const UserGroup& neighbour : supers.dropped) DeleteSubord(other(neighbour), group.group_id);
  for (const UserGroup& neighbour : subords.dropped) DeleteSuper(other(neighbour), group.group_id);
  for (const UserGroup& neighbour : supers.added) AddSubord(other(neighbour), group.group_id);
  for (const UserGroup& neighbour : subords.added) AddSuper(other(neighbour), group.group_id);
  for (auto& [id, neighbour] : changed) {
    neighbour.updated_at = Time::Now();
    TRY(Update(transaction, kUserGroupTable, neighbour, {"group_id"}, UpdateMode::kAll));
  }

  linked.supers = supers.kept;
  linked.supers.insert(linked.supers.end(), supers.added.begin(), supers.added.end());
  linked.subords = subords.kept;
  linked.subords.insert(linked.subords.end(), subords.added.begin(), subords.added.end());
  group.supers = Join(request.supers, ",");
  group.subords = Join(request.subords, ",");
  linked.group = std::move(group);
  return linked;
}

Status StoreMembers(const Executor& transaction, const Linked& linked) {
  std::vector<std::string> members;
  members.reserve(linked.members.size());
  for (const User& user : linked.members) members.push_back(user.user_id);
  return ReplaceGroupMembers(transaction, linked.group.group_id, members);
}

// Every route asks for a signed-in user first, then reads its body.
struct Bound {
  std::optional<User> user;
  std::optional<GroupRequest> body;
  http::Response refusal;
  explicit operator bool() const { return body.has_value(); }
};

Bound GateAndBind(http::Request& request, UserApi& users) {
  Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return {.refusal = std::move(caller.refusal)};
  Result<GroupRequest> body = BindJson<GroupRequest>(request);
  if (!body) return {.refusal = Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put()};
  return {.user = std::move(caller.user), .body = std::move(*body)};
}

// The group of that identifier, whatever its owner; the reply when there is none.
struct Found {
  std::optional<UserGroup> group;
  http::Response refusal;
};

Found FindGroup(const Executor& database, std::string_view id) {
  Result<std::vector<UserGroup>> found = SelectGroups(database, "group_id = ?", MakeArguments(id));
  if (!found) return {.refusal = DatabaseError(found.error())};
  if (found->empty()) {
    return {.refusal =
                Envelope::Failure(404, kMessageNotFound).Log(Error("record not found")).Put()};
  }
  return {.group = std::move(found->front())};
}

http::Response Index(http::Request& request, UserApi& users, bool by_query) {
  const Gated caller = users.authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  bool list_users = true;
  if (by_query) {
    if (const std::string text = request.QueryValue("listUsers"); !text.empty()) {
      const Result<bool> flag = ParseBool(text);
      if (!flag) return BadRequest(fmt::format("invalid listUsers, {}", flag.error()));
      list_users = *flag;
    }
  } else {
    Result<GroupRequest> body = BindJson<GroupRequest>(request);
    if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
    list_users = body->list_users.value_or(true);
  }
  return Answer(ListGroups(users.service.store.Primary(), "owner_id = ?",
                           MakeArguments(caller.user->org_id), list_users));
}

http::Response Sort(http::Request& request, UserApi& users) {
  Bound bound = GateAndBind(request, users);
  if (!bound) return std::move(bound.refusal);
  const std::optional<User>& caller = bound.user;
  std::optional<GroupRequest>& body = bound.body;
  std::string condition = "owner_id = ?";
  Arguments arguments = MakeArguments(caller->org_id);
  std::string tail = "ORDER BY ";
  if (body->order_by == "groupName" && body->order_rule) {
    tail += fmt::format("gropu_name {}, ", *body->order_rule == "asc" ? "ASC" : "DESC");
  }
  tail += users.service.store.Primary().Dialect().InsertionOrder("user_groups");
  if (!body->contains_text.empty()) {
    condition += " AND gropu_name LIKE ?";
    arguments.emplace_back("%" + body->contains_text + "%");
  }
  std::optional<PageInfo> page;
  const Database database = users.service.store.Primary();
  if (body->page && body->per) {
    if (*body->page < 1 || *body->per < 1) return BadRequest("invalid page range");
    Result<int64_t> total = database.One<int64_t>(
        fmt::format("SELECT count(*) FROM user_groups WHERE {}", condition), arguments);
    if (!total) return DatabaseError(total.error());
    page = MakePageInfo(*body->page, *body->per, *total);
    tail += PageClause(*page);
  }
  Listing listing =
      ListGroups(database, condition, arguments, body->list_users.value_or(true), tail);
  if (!listing.items) return std::move(listing.refusal);
  if (page && page->total_number > 0) {
    return Envelope::Paged(*page, Value(std::move(*listing.items))).Put();
  }
  return Envelope(200, kMessageSuccess, Value(std::move(*listing.items))).Put();
}

http::Response Get(http::Request& request, UserApi& users) {
  Bound bound = GateAndBind(request, users);
  if (!bound) return std::move(bound.refusal);
  const std::optional<User>& caller = bound.user;
  std::optional<GroupRequest>& body = bound.body;
  if (body->group_id.empty()) return BadRequest("groupId missing");
  return Answer(ListGroups(users.service.store.Primary(), "group_id = ? AND owner_id = ?",
                           MakeArguments(body->group_id, caller->org_id), true));
}

http::Response Create(http::Request& request, UserApi& users) {
  Bound bound = GateAndBind(request, users);
  if (!bound) return std::move(bound.refusal);
  const std::optional<User>& caller = bound.user;
  std::optional<GroupRequest>& body = bound.body;
  if (const std::string_view problem = ProblemOf(*body); !problem.empty()) {
    return BadRequest(problem);
  }
  if (!caller->IsAdmin()) return Envelope::Forbidden().LogPut();

  const std::lock_guard lock(users.user_group_mutex);
  const Database database = users.service.store.Primary();
  Result<int64_t> same = database.One<int64_t>(
      "SELECT count(*) FROM user_groups WHERE gropu_name = ? AND owner_id = ?", body->group_name,
      caller->org_id);
  if (!same) return DatabaseError(same.error());
  if (*same > 0) return Envelope::Forbidden().Log(std::string("groupName duplicate")).Put();

  Result<Linked> created = database.Transact([&](Connection& transaction) {
    return [&]() -> Result<Linked> {
      Linked linked =
          TRY(Link(transaction, *body, MakeUserGroup(body->group_name, caller->org_id), true));
      linked.group.created_at = linked.group.updated_at = Time::Now();
      TRY(Insert(transaction, kUserGroupTable, linked.group));
      TRY(StoreMembers(transaction, linked));
      return linked;
    }();
  });
  if (!created) return DatabaseError(created.error());
  return Envelope(200, kMessageSuccess, Value(List{ResponseOf(*created)})).Put();
}

http::Response Update(http::Request& request, UserApi& users) {
  Bound bound = GateAndBind(request, users);
  if (!bound) return std::move(bound.refusal);
  const std::optional<User>& caller = bound.user;
  std::optional<GroupRequest>& body = bound.body;
  if (body->group_id.empty()) return BadRequest("groupId missing");
  if (const std::string_view problem = ProblemOf(*body); !problem.empty()) {
    return BadRequest(problem);
  }
  if (Contains(body->supers, body->group_id) || Contains(body->subords, body->group_id)) {
    return BadRequest("self reference not allowed");
  }
  if (!caller->IsAdmin()) return Envelope::Forbidden().LogPut();

  const std::lock_guard lock(users.user_group_mutex);
  const Database database = users.service.store.Primary();
  Found found = FindGroup(database, body->group_id);
  if (!found.group) return std::move(found.refusal);
  UserGroup group = std::move(*found.group);
  if (body->group_name != group.gropu_name) {
    Result<int64_t> same = database.One<int64_t>(
        "SELECT count(*) FROM user_groups WHERE gropu_name = ?", body->group_name);
    if (!same) return DatabaseError(same.error());
    if (*same > 0) return Envelope::Forbidden().Log(std::string("groupName duplicate")).Put();
    group.gropu_name = body->group_name;
  }
  Result<Linked> updated = database.Transact([&](Connection& transaction) {
    return [&]() -> Result<Linked> {
      Linked linked = TRY(Link(transaction, *body, std::move(group), false));
      linked.group.updated_at = Time::Now();
      TRY(Update(transaction, kUserGroupTable, linked.group, {"group_id"}, UpdateMode::kNonEmpty));
      TRY(StoreMembers(transaction, linked));
      return linked;
    }();
  });
  if (!updated) return DatabaseError(updated.error());
  return Envelope(200, kMessageSuccess, Value(List{ResponseOf(*updated)})).Put();
}

http::Response Delete(http::Request& request, UserApi& users) {
  Bound bound = GateAndBind(request, users);
  if (!bound) return std::move(bound.refusal);
  const std::optional<User>& caller = bound.user;
  std::optional<GroupRequest>& body = bound.body;
  if (body->group_id.empty()) return BadRequest("groupId missing");
  if (!caller->IsAdmin()) return Envelope::Forbidden().LogPut();

  const std::lock_guard lock(users.user_group_mutex);
  const Database database = users.service.store.Primary();
  Found found = FindGroup(database, body->group_id);
  if (!found.group) return std::move(found.refusal);
  Result<Linked> linked = LoadLinks(database, std::move(*found.group));
  if (!linked) return DatabaseError(linked.error());
  const Status deleted = database.Transact([&](Connection& transaction) -> Status {
    const std::string& id = linked->group.group_id;
    for (UserGroup neighbour : linked->supers) {
      DeleteSubord(neighbour, id);
      TRY(Update(transaction, kUserGroupTable, neighbour, {"group_id"}, UpdateMode::kAll));
    }
    for (UserGroup neighbour : linked->subords) {
      DeleteSuper(neighbour, id);
      TRY(Update(transaction, kUserGroupTable, neighbour, {"group_id"}, UpdateMode::kAll));
    }
    return DeleteGroupRecord(transaction, id);
  });
  if (!deleted) return DatabaseError(deleted.error());
  // The sharings of repository items have no table here yet; their removal may fail.
  DeleteGroupSharings(database, linked->group.group_id).Ignore();
  return Envelope(200, kMessageSuccess, Value(List{ResponseOf(*linked)})).Put();
}

}  // namespace

void AddGroupRoutes(http::Router& api, UserApi& users) {
  api.Get("/listGroup", [&users](http::Request& request) { return Index(request, users, true); });
  api.Post("/listGroup", [&users](http::Request& request) { return Index(request, users, false); });
  api.Post("/sortGroup", [&users](http::Request& request) { return Sort(request, users); });
  api.Post("/getGroup", [&users](http::Request& request) { return Get(request, users); });
  api.Post("/createGroup", [&users](http::Request& request) { return Create(request, users); });
  api.Post("/modifyGroup", [&users](http::Request& request) { return Update(request, users); });
  api.Post("/deleteGroup", [&users](http::Request& request) { return Delete(request, users); });
}

}  // namespace velmor::admin
