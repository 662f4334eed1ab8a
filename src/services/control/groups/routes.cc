#include "services/control/groups/routes.h"

#include <map>

#include "platform/rest/body_bounds.h"
#include "services/control/replies/replies.h"
#include "value/json_stream.h"

namespace velmor::control {
namespace {

// The body of POST and PUT. Its members replace the group's, even when it names none.
struct WholeGroup : GroupChange {
  WholeGroup() { clear_members = true; }

  static constexpr auto kFields =
      Fields(Field("Name", &GroupChange::name), Field("Unit", &GroupChange::unit),
             Field("Icon", &GroupChange::icon_name), Field("IconUpload", &GroupChange::custom_icon),
             Field("Color", &GroupChange::color), Field("Members", &GroupChange::add_members));
};

struct PatchResourceGroup : GroupChange {
  std::optional<std::string> id;  // Counts only in a list.

  static constexpr auto kFields =
      Fields(Field("Id", &PatchResourceGroup::id), Field("AddMembers", &GroupChange::add_members),
             Field("RemoveMembers", &GroupChange::remove_members));
};

// The patches of one group as one change to the same effect: each member ends as the last patch
// that names it leaves it, and a patch removes after it adds.
GroupChange Folded(const std::vector<const PatchResourceGroup*>& patches) {
  std::map<std::string_view, bool> kept;
  for (const PatchResourceGroup* patch : patches) {
    for (const std::string& member : patch->add_members) kept[member] = true;
    for (const std::string& member : patch->remove_members) kept[member] = false;
  }
  GroupChange change;
  for (const auto& [member, added] : kept) {
    (added ? change.add_members : change.remove_members).emplace_back(member);
  }
  return change;
}

// Changes nothing unless every patch names a group. Each group is changed once, with all its
// patches, and listed once, where it is first named: a short list that names a large group many
// times would otherwise cost, and answer, the group as many times over.
Result<std::vector<ResourceGroup>> PatchGroups(GroupStore& groups,
                                               const std::vector<PatchResourceGroup>& patches) {
  std::vector<std::string> named;  // In the order of their first patch.
  std::map<std::string, std::vector<const PatchResourceGroup*>> patches_of;
  for (const PatchResourceGroup& patch : patches) {
    if (!patch.id) return ParameterError("id", "is required");
    auto [entry, first] = patches_of.try_emplace(*patch.id);
    if (first) {
      TRY(groups.Get(*patch.id));
      named.push_back(*patch.id);
    }
    entry->second.push_back(&patch);
  }
  for (const std::string& id : named) TRY(groups.Modify(id, Folded(patches_of[id])));

  std::vector<ResourceGroup> changed;
  for (const std::string& id : named) {
    if (Result<ResourceGroup> group = groups.Get(id)) changed.push_back(std::move(*group));
  }
  return changed;
}

template <typename Body>
http::Handler Modifying(GroupStore& groups) {
  return [&groups](http::Request& request) -> Result<http::Response> {
    const Body change = TRY(ReadJson<Body>(request));
    return JsonResponse(TRY(groups.Modify(request.Variable("group"), change)));
  };
}

void AddIconRoutes(http::Router icon, GroupStore& groups) {
  icon.Get("", [&groups](http::Request& request) -> Result<http::Response> {
    return AttachmentReply(request, TRY(groups.GetCustomIconPath(request.Variable("group"))));
  });

  icon.WithBodyLimit(kMaxHeldUploadBody)
      .Put("", [&groups](http::Request& request) -> Result<http::Response> {
        const ResourceGroup group = TRY(groups.Get(request.Variable("group")));
        TRY(groups.SetCustomIcon(group.id, TRY(ReadUploadedFile(request))));
        return DoneReply();
      });

  icon.Use(LineErrors());
  icon.Delete("", [&groups](http::Request& request) -> Result<http::Response> {
    TRY(groups.DeleteCustomIcon(request.Variable("group")));
    return EmptyJsonResponse();
  });
}

}  // namespace

void AddGroupRoutes(const http::Router& api, GroupStore& groups) {
  http::Router routes = api.Group("/layout/groups", LineErrors());

  routes.Post("", [&groups](http::Request& request) -> Result<http::Response> {
    const auto attributes = TRY(ReadJson<WholeGroup>(request));
    return JsonResponse(TRY(groups.Create(attributes)), http::kCreated);
  });

  // Read and sent one group at a time, since each may hold a request's worth of members, and there
  // may be many. A group deleted meanwhile is left out.
  routes.Get("", [&groups](http::Request&) -> Result<http::Response> {
    std::vector<std::string> ids = TRY(groups.Ids());
    return http::StreamResponse(kJsonContentType,
                                [&groups, ids = std::move(ids)](http::BodyWriter& body) -> Status {
                                  json::ArrayWriter list(body);
                                  for (const std::string& id : ids) {
                                    Result<ResourceGroup> group = groups.Get(id);
                                    if (group.Is(kErrResourceNotFound)) continue;
                                    TRY(list.Add(TRY(json::Encode(*group))));
                                  }
                                  TRY(list.Close());
                                  return body.Write("\n");  // As every other reply of these routes.
                                });
  });

  routes.Patch("", [&groups](http::Request& request) -> Result<http::Response> {
    const auto patches = TRY(ReadJson<std::vector<PatchResourceGroup>>(request));
    return JsonResponse(TRY(PatchGroups(groups, patches)));
  });

  routes.Get("/{group}", [&groups](http::Request& request) -> Result<http::Response> {
    return JsonResponse(TRY(groups.Get(request.Variable("group"))));
  });

  routes.Put("/{group}", Modifying<WholeGroup>(groups));
  routes.Patch("/{group}", Modifying<PatchResourceGroup>(groups));

  routes.Delete("/{group}", [&groups](http::Request& request) -> Result<http::Response> {
    const ResourceGroup group = TRY(groups.Get(request.Variable("group")));
    TRY(groups.Delete(group.id));
    return EmptyJsonResponse();
  });

  AddIconRoutes(api.Group("/layout/groups/{group}/custom-icon"), groups);
}

}  // namespace velmor::control
