#include "services/control/flags/shared_flags.h"

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/paths.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct Variables {
  SharedFlags::Flags flags;

  static constexpr auto kFields = Fields(Field("Flags", &Variables::flags));
};

// The folder is the hub settings' one, which the administration service writes too: the file is
// read as those settings are, so that a pipe, a device or a huge file at its name holds no request.
Result<Variables> ReadVariables(std::string_view path) {
  return json::DecodeFirst<Variables>(TRY(
      ReadSharedFile(FolderName(path), BaseName(path), installation::kLargestSharedSettingsFile)));
}

}  // namespace

SharedFlags::SharedFlags(std::string_view folder) : path_(JoinPath(folder, "shared.json")) {}

Status SharedFlags::Init() {
  const std::lock_guard lock(mutex_);
  if (FileExists(path_)) {
    const Status loaded = Load();
    TRY(loaded.Is(json::kErrEmpty) ? CopyFile(path_, path_ + ".bak") : loaded);
  }
  return Save(flags_);
}

SharedFlags::Flags SharedFlags::Get() {
  const std::lock_guard lock(mutex_);
  Reload();
  return flags_;
}

Result<SharedFlags::Flags> SharedFlags::Update(const Flags& changes) {
  const std::lock_guard lock(mutex_);
  Reload();
  Flags changed = flags_;
  for (const auto& [name, value] : changes) {
    TRY(RequireFlag(name));
    changed[name] = value;
  }
  TRY(Logged(Save(std::move(changed))));
  return flags_;
}

Status SharedFlags::Delete(const std::string& name) {
  const std::lock_guard lock(mutex_);
  Reload();
  TRY(RequireFlag(name));
  Flags changed = flags_;
  changed.erase(name);
  return Logged(Save(std::move(changed)));
}

Status SharedFlags::Load() {
  const Variables stored =
      TRY(ReadVariables(path_), "error occurred when loading variables from {}", path_);
  for (const auto& [name, value] : stored.flags) flags_[name] = value;
  return {};
}

void SharedFlags::Reload() { std::ignore = Logged(Load()); }

Status SharedFlags::RequireFlag(const std::string& name) const {
  if (flags_.contains(name)) return {};
  return ResourceNotFound("flag", fmt::format("({})", name));
}

Status SharedFlags::Save(Flags flags) {
  const std::string content = TRY(json::Encode(Variables{flags}, {.indent = "    "}));
  const auto save = [&]() -> Status {
    FileReplacement file = TRY(FileReplacement::BeginBelow(FolderName(path_), BaseName(path_)));
    TRY(file.Write(content));
    return file.Commit();
  };
  TRY(save(), "error occurred when saving variables to {}", path_);
  flags_ = std::move(flags);
  return {};
}

void AddSharedFlagRoutes(const http::Router& api, SharedFlags& flags) {
  http::Router routes = api.Group("/shared/flags");

  routes.Get("", [&flags](http::Request&) { return JsonReply(flags.Get()); });

  routes.Put("", [&flags](http::Request& request) -> Result<http::Response> {
    const auto body = TRY(DecodeBody<Object>(request, kFirstValue));
    SharedFlags::Flags changes;
    for (const auto& [name, value] : body) {
      if (const bool* flag = value.IfBool()) changes[name] = *flag;
    }
    return JsonReply(TRY(flags.Update(changes)));
  });

  routes.Delete("/{key}", [&flags](http::Request& request) -> Result<http::Response> {
    TRY(flags.Delete(request.Variable("key")));
    return DoneReply();
  });
}

}  // namespace velmor::control
