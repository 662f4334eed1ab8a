/*
 * Maps the paths of bindings and data kinds to handlers that decode the request, call Bindings or
 * its store, and encode the outcome. TRY hands a failure back at once, so a handler's later steps
 * run only after success. Binding handlers share one Bindings object by reference, and data kind
 * handlers call a function for the list at each request.
 */
#include "devices/common/api/routes.h"

#include <functional>
#include <string>

#include "base/uuid.h"
#include "devices/common/api/replies.h"

namespace velmor::devices {
namespace {

// The part of a new binding that a client decides.
struct CreateInput : Binding {
  // Hides the base's kFields, so "Id", "Enabled" and "NumOrder" in a body are not decoded and keep
  // Binding's defaults: a body with "Enabled":true still creates a disabled binding.
  static constexpr auto kFields =
      Fields(Field("DeviceId", &Binding::device_id), Field("KindId", &Binding::kind_id),
             Field("AreaId", &Binding::area_id), Field("LayerId", &Binding::layer_id),
             Field("Name", &Binding::name));
};

struct ChangeInput {
  std::string id;
  BindingChange change;

  static constexpr auto kFields =
      Fields(Field("Id", &ChangeInput::id), Embed(&ChangeInput::change));
};

const std::string& BindingId(const http::Request& request) { return request.Variable("vDevIdent"); }

Result<http::Response> ListBindings(Bindings& bindings, http::Request& /*request*/) {
  return Reply(TRY(bindings.GetStore().GetAll()));
}

Result<http::Response> GetBinding(Bindings& bindings, http::Request& request) {
  return Reply(TRY(bindings.GetStore().Get(BindingId(request))));
}

Result<http::Response> CreateBinding(Bindings& bindings, http::Request& request) {
  // Text after the JSON value is refused here, while the PUT and PATCH handlers accept it.
  const CreateInput input = TRY(DecodeBody<CreateInput>(request, BodyMode::kWholeBody));
  return Reply(TRY(bindings.Create(input)), http::kCreated);
}

Result<http::Response> UpdateBinding(Bindings& bindings, http::Request& request) {
  const ChangeInput input = TRY(DecodeBody<ChangeInput>(request, BodyMode::kFirstValue));
  const Result<Uuid> id = Uuid::Parse(BindingId(request));
  // The path's id is compared in its canonical spelling, but Update gets it as written. An
  // upper-case path with a lower-case "Id" passes here and then finds no binding; an upper-case
  // "Id" is refused.
  if (!id || id->ToString() != input.id) {
    return http::WithStatus(http::kBadRequest, Error("invalid id"));
  }
  return Reply(TRY(bindings.Update(BindingId(request), input.change)));
}

// A body of the change alone: the binding is the one of the path.
Result<http::Response> ChangeBinding(Bindings& bindings, http::Request& request) {
  const auto change = TRY(DecodeBody<BindingChange>(request, BodyMode::kFirstValue));
  return Reply(TRY(bindings.Update(BindingId(request), change)));
}

Result<http::Response> PatchBindings(Bindings& bindings, http::Request& request) {
  const auto inputs = TRY(DecodeBody<std::vector<ChangeInput>>(request, BodyMode::kFirstValue));
  Bindings::Changes changes;
  for (const ChangeInput& input : inputs) {
    // Skips entries without an id. A repeated id replaces the earlier change whole instead of
    // merging: a "Name" entry followed by a "NumOrder" entry for one binding changes only the
    // order.
    if (!input.id.empty()) changes[input.id] = input.change;
  }
  return Reply(TRY(bindings.UpdateMany(changes)));
}

Result<http::Response> DeleteBinding(Bindings& bindings, http::Request& request) {
  TRY(bindings.Delete(BindingId(request)));
  return DoneReply();
}

Result<http::Response> Listen(Bindings& bindings, http::Request& request) {
  return Reply(TRY(bindings.SetEnabled(BindingId(request), true)));
}

Result<http::Response> Unlisten(Bindings& bindings, http::Request& request) {
  return Reply(TRY(bindings.SetEnabled(BindingId(request), false)));
}

}  // namespace

void AddDataKindRoutes(http::Router router, std::vector<DataKind> kinds) {
  AddDataKindRoutes(router, [kinds = std::move(kinds)] { return kinds; });
}

void AddDataKindRoutes(http::Router router, std::function<std::vector<DataKind>()> kinds) {
  // This route copies the function and the next one moves it, so the order of the two matters.
  router.Get("/datakinds", [kinds](http::Request& /*request*/) { return Reply(kinds()); });
  router.Get("/datakinds/{kindId}",
             [kinds = std::move(kinds)](http::Request& request) -> Result<http::Response> {
               return Reply(TRY(FindDataKind(kinds(), request.Variable("kindId"))));
             });
}

void AddBindingRoutes(http::Router router, Bindings& bindings, BindingRouteOptions options) {
  const auto with = [&bindings](auto handler) {
    // Without std::ref, bind_front would store a copy of the Bindings.
    return std::bind_front(handler, std::ref(bindings));
  };
  router.Get("/virtuals", with(ListBindings));
  router.Post("/virtuals", with(CreateBinding));
  if (options.serve_patch) router.Patch("/virtuals", with(PatchBindings));
  router.Get("/virtuals/{vDevIdent}", with(GetBinding));
  // The two handlers have the same signature, so both branches yield one type, as the conditional
  // operator needs here.
  router.Put("/virtuals/{vDevIdent}",
             options.put_repeats_id ? with(UpdateBinding) : with(ChangeBinding));
  router.Delete("/virtuals/{vDevIdent}", with(DeleteBinding));
  router.Post("/virtuals/{vDevIdent}/listen", with(Listen));
  router.Post("/virtuals/{vDevIdent}/unlisten", with(Unlisten));
}

}  // namespace velmor::devices
