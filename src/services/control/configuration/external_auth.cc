#include "services/control/configuration/external_auth.h"

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "platform/installation/paths.h"
#include "services/control/replies/replies.h"
#include "value/structure.h"

namespace velmor::control {
namespace {

struct Authentication {
  std::optional<bool> use_coordinator_auth;

  static constexpr auto kFields =
      Fields(Field("UseCoordinatorAuth", &Authentication::use_coordinator_auth));
};

}  // namespace

Status ExternalAuth::Set(bool in_use) {
  const std::lock_guard lock(file_mutex_);
  // The administration service writes this file's folder too: what lies at the name is read only
  // when it is a regular file, and replaced, never written through, in turn with other writers.
  TRY(ModifySharedFile(
      FolderName(config_file_), BaseName(config_file_), installation::kLargestSharedSettingsFile,
      [&](const std::optional<std::string>& text) -> Result<std::string> {
        if (!text) return Errorf(kErrNotFound, "{}: no such file", config_file_);
        Result<Value> stored = json::Parse(*text, {.integers = true});
        if (!stored) return Error("invalid json");
        // The start reads the file's names in any letter case, and the last of two spellings
        // counts. So the flag goes into each spelling that the file has, lest "auth" undo a new
        // "Auth" there.
        val::ChangeMemberInAnyCase(*stored, "Auth", [in_use](Value& section) {
          val::ChangeMemberInAnyCase(section, "UseExternalAuth",
                                     [in_use](Value& flag) { flag = Value(in_use); });
        });
        return TRY(json::Encode(*stored, {.indent = "    "}));
      }));
  in_use_ = in_use;
  return {};
}

void AddAuthRoutes(const http::Router& internal, ExternalAuth& auth) {
  http::Router routes = internal.Group("/settings/auth", LineErrors());
  routes.Get("", [&auth](http::Request&) { return JsonResponse(Authentication{auth.InUse()}); });
  routes.Put("", [&auth](http::Request& request) -> Result<http::Response> {
    const auto wanted = TRY(ReadJson<Authentication>(request));
    if (wanted.use_coordinator_auth) TRY(auth.Set(*wanted.use_coordinator_auth));
    return JsonResponse(Authentication{auth.InUse()});
  });
}

}  // namespace velmor::control
