/*
 * Serves the stored records over HTTP: a table of resources is expanded into the same five routes
 * for each, and the handlers pass their work to the manager, which runs it on the tables within a
 * turn. A request's body becomes a record before the turn, and the reply is built before anything
 * is written. Only then does the write take its turn and, for tables that feed the subscriptions,
 * restart them. The handlers hold references to the manager, which must therefore outlive the
 * router.
 */
#include "devices/mqtt/core/record_routes.h"

#include "devices/mqtt/core/api.h"
#include "platform/rest/replies.h"

namespace velmor::mqtt_manager {
namespace {

using Reply = Result<http::Response>;

// Turns a pointer to a member into a plain function, so that one array can name tables of
// different classes by the base that they share.
template <auto kTable>
const Collection& Select(const Tables& tables) {
  return tables.*kTable;
}

struct Resource {
  std::string_view path;
  std::string_view log_name;
  const Collection& (*select)(const Tables& tables);
  bool reloads = true;  // Whether a change restarts the subscriptions.
};

// The handlers keep references to these entries, which is sound because they last as long as the
// program.
constexpr Resource kResources[] = {
    {"/mqtt/certificates", "Certificate", Select<&Tables::certificates>, /*reloads=*/false},
    {"/mqtt/brokers", "Broker", Select<&Tables::brokers>},
    {"/mqtt/topics", "Topic", Select<&Tables::topics>},
    {"/mqtt/virtuals", "Virtual", Select<&Tables::virtual_devices>},
};

Result<std::string> ReadBody(http::Request& request) {
  Result<std::string> body = request.ReadBody();
  if (body) return body;
  // RecordErrors() would answer an unmarked failure with 400, but a body that cannot be read gives
  // 500, unless the failure already carries a status of its own.
  return http::WithStatusUnlessMarked(http::kInternalServerError,
                                      body.error().Wrap("Internal Server Error"));
}

// Reads a record's text into a Value whose cost counts among the bodies that the server holds.
Collection::Parser HeldBy(http::Request& request) {
  return [&request](std::string_view text) { return DecodeBody<Value>(request, text); };
}

// The five handlers of one table.
struct ResourceApi {
  template <typename Work>
  auto Read(Work work) const {
    return manager.Use([&](const Tables& tables) { return work(resource.select(tables)); });
  }

  template <typename Work>
  auto Write(Work work) const {
    // Without a reload the write runs as a plain Use(): still in its turn, but the version stays
    // and the running subscriptions go on.
    if (!resource.reloads) return Read(work);
    return manager.Change([&](const Tables& tables) { return work(resource.select(tables)); });
  }

  Reply GetAll(http::Request& /*request*/) const {
    return RecordResponse(TRY(Read([](const Collection& table) { return table.GetAll(); })));
  }

  Reply Get(http::Request& request) const {
    const auto get = [&](const Collection& table) { return table.Get(request.Variable("id")); };
    return RecordResponse(TRY(Read(get)));
  }

  Reply Create(http::Request& request) const {
    const std::string body = TRY(ReadBody(request));
    // Accepted before the turn: a certificate's key may take long to decrypt.
    const Collection::Accepted accepted = TRY(Unguarded().AcceptNew(body, HeldBy(request)));
    // The answer is made and counted first, so that a request refused for want of room for it
    // stores nothing.
    http::Response response =
        TRY(RecordResponse(request, Unguarded().Shown(accepted), http::kCreated));
    // The record that this gives back is dropped, since the reply already shows the same.
    TRY(Write([&](const Collection& table) { return table.Create(accepted); }));
    response.headers.Set("Location", fmt::format("{}/{}", resource.path, accepted.id));
    return response;
  }

  Reply Modify(http::Request& request) const {
    const std::string& id = request.Variable("id");
    const std::string body = TRY(ReadBody(request));
    // The identifier of the path replaces any "Id" in the body. Whether such a record exists is
    // found out only by the write below, so a malformed body is reported before a missing record.
    const Collection::Accepted accepted = TRY(Unguarded().AcceptFor(id, body, HeldBy(request)));
    http::Response response = TRY(RecordResponse(request, Unguarded().Shown(accepted)));
    TRY(Write([&](const Collection& table) { return table.Modify(accepted); }));
    return response;
  }

  Reply Delete(http::Request& request) const {
    // Deleting what is not there succeeds, and so restarts the subscriptions too, except for
    // certificates.
    TRY(Write([&](const Collection& table) { return table.Delete(request.Variable("id")); }));
    return http::EmptyResponse();
  }

  const Collection& Unguarded() const { return resource.select(manager.Unguarded()); }

  Manager& manager;
  const Resource& resource;
};

void AddResource(http::Router routes, const ResourceApi& api) {
  const std::string noun(api.resource.log_name);
  // For "Broker" the logged names are GetBrokers, CreateBroker, GetBroker, ModifyBroker and
  // DeleteBroker.
  routes.Get("", Named("Get" + noun + "s", std::bind_front(&ResourceApi::GetAll, api)));
  routes.Post("", Named("Create" + noun, std::bind_front(&ResourceApi::Create, api)));
  routes.Get("/{id}", Named("Get" + noun, std::bind_front(&ResourceApi::Get, api)));
  routes.Put("/{id}", Named("Modify" + noun, std::bind_front(&ResourceApi::Modify, api)));
  routes.Delete("/{id}", Named("Delete" + noun, std::bind_front(&ResourceApi::Delete, api)));
}

http::Handler Switch(Manager& manager, bool enable) {
  return [&manager, enable](http::Request& request) -> Reply {
    // The record is read and written back within one turn, so no other request's change can fall
    // between the two.
    const auto set = [&](const Tables& tables) {
      return tables.virtual_devices.Enable(request.Variable("id"), enable);
    };
    return RecordResponse(TRY(manager.Change(set)));
  };
}

}  // namespace

void AddRecordRoutes(const http::Router& router, Manager& manager) {
  // The empty prefix leaves the paths as they are; the group only puts RecordErrors() around the
  // routes below.
  http::Router routes = router.Group("", RecordErrors());
  for (const Resource& resource : kResources) {
    AddResource(routes.Group(resource.path), {manager, resource});
  }
  routes.Post("/mqtt/virtuals/{id}/listen", Named("EnableVirtual", Switch(manager, true)));
  routes.Post("/mqtt/virtuals/{id}/unlisten", Named("DisableVirtual", Switch(manager, false)));

  routes.Get("/mqtt/reload", Named("Reload", [&manager](http::Request& /*request*/) -> Reply {
               // The reply tells that the reload has begun, not that it could read the records.
               TRY(manager.LoadAll());
               return http::EmptyResponse();
             }));
}

}  // namespace velmor::mqtt_manager
