#include "automation/engine/loader.h"

#include "base/file.h"
#include "base/path.h"
#include "base/system_call.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/storage/storage.h"

namespace velmor::action {
namespace {

std::string WithExtension(std::string_view name, std::string_view extension) {
  return extension.empty() ? std::string(name) : fmt::format("{}.{}", name, extension);
}

}  // namespace

Result<std::string> Loader::ReadBelow(std::string_view root, std::string_view path,
                                      std::string_view what) const {
  Result<std::string> content = ReadFileBelow(root, path);
  if (content) return content;
  // The error goes back to whoever asked for the run, and where the installation lies is none of
  // their business: the log has the path, the error only what was asked for.
  options_.logger.Warn("failed to read {}: {}", what, content.error());
  std::string reason = "cannot be read";
  if (const int number = ErrorNumber(content.error()); number != 0) {
    reason = SystemError({}, number).Text();
  } else if (content.Is(kErrTooLarge)) {
    reason = "too large";
  }
  return content.error().WithText(fmt::format("failed to read {}: {}", what, reason));
}

Result<std::string> Loader::ReadFileBelow(std::string_view root, std::string_view path) const {
  // The control manager stores no larger file, but one may come by hand or from an archive.
  // Without a folder the file is the one that a run from the command line names, wherever it is,
  // and a link to it is followed; a pipe there would hold the run for ever.
  if (root.empty()) return ReadRegularFile(path, storage::kLargestFileEntry);
  const std::string name = TRY(RelativePath(root, path));
  Result<std::string> content = ReadSharedFile(root, name, storage::kLargestFileEntry);
  if (content.Is(kErrOutsideFolder) || content.Is(kErrNotRegularFile)) {
    // The control manager and the app service write these folders. A link there may lead to any
    // file, and opening a pipe would hold every load of this engine for good.
    options_.logger.Warn("{}: not a regular file, taken as missing", path);
    return PathError("open", path, ENOENT);
  }
  return content;
}

Result<std::shared_ptr<const ActionInfo>> Loader::LoadAction(const LoadRequest& request) {
  // Reading and compiling take no lock: a long definition must not hold the runs of others.
  if (!request.action_bytes.empty()) {
    return Build({.id = "TempAction-" + NewId(), .folder = options_.action_folder},
                 request.action_bytes);
  }
  if (request.action_id.empty()) return Error("empty action id");
  {
    const std::lock_guard lock(mutex_);
    if (const auto known = actions_.find(request.action_id); known != actions_.end()) {
      return known->second;
    }
  }

  const Location location = TRY(ResolveActionPath(request.action_id));
  const std::string content =
      TRY(ReadBelow(location.root, location.file, "action " + request.action_id));
  const auto action = TRY(Build(location.origin, content));
  // Where two runs loaded the file at once, both take the definition stored first, and so share
  // its locks.
  const std::lock_guard lock(mutex_);
  return actions_.emplace(request.action_id, action).first->second;
}

Result<Loader::Location> Loader::ResolveActionPath(const std::string& id) const {
  const auto [before, after, has_slash] = CutLast(id, "/");
  std::string_view name = has_slash ? after : before;
  ActionOrigin origin{.id = id, .folder = options_.action_folder};
  std::string action_folder = options_.action_folder;
  std::string plugin_folder = options_.plugin_folder;

  if (has_slash && !before.empty()) {
    if (options_.app_folder.empty()) return Errorf("app is not available: {}", id);
    std::vector<std::string> folders = Split(before, "/");
    for (std::string& folder : folders) folder = WithExtension(folder, options_.app_extension);
    origin.app_id = before;
    origin.folder = ConfinePath(options_.app_folder, Join(folders, "/"));
    action_folder = JoinPath(origin.folder, "actions");
    plugin_folder = JoinPath(origin.folder, "plugin");
  }

  const bool is_plugin = ConsumePrefix(name, kPluginPrefix);
  if (is_plugin) {
    action_folder = ConfinePath(JoinPath(plugin_folder, "acs"), name);
  }
  std::string root = options_.app_folder;
  if (origin.app_id.empty()) root = is_plugin ? options_.plugin_folder : options_.action_folder;
  // Without a root the file is read wherever it is, through a link too.
  if (origin.app_id.empty() && !is_plugin && options_.follow_action_links) root.clear();
  std::string file = ConfinePath(action_folder, WithExtension(name, options_.action_extension));
  return Location{std::move(origin), std::move(root), std::move(file)};
}

Result<std::shared_ptr<const ActionInfo>> Loader::Build(ActionOrigin origin,
                                                        std::string_view content) {
  const ActionResources resources{
      .registry = options_.registry,
      .load_base = [&](std::string_view name) { return LoadBaseProperties(origin, name); },
      .decrypt = [&](std::string_view encrypted) { return options_.Decrypt(encrypted); }};
  ActionInfo action = TRY(ParseAction(content, resources));
  TRY(CompileAction(action, options_.registry, options_.language));
  action.origin = std::move(origin);
  return std::make_shared<const ActionInfo>(std::move(action));
}

Result<std::shared_ptr<const BasePropertiesInfo>> Loader::LoadBaseProperties(
    const ActionOrigin& origin, std::string_view name) {
  // "mail", "./mail" and "x/../mail" name one file, and so one storage.
  const std::string relative = JoinPath("/", name).substr(1);
  const std::string folder =
      origin.app_id.empty() ? options_.base_folder : JoinPath(origin.folder, "bases");
  // Known by the file, not by the app and the name: the top level's Sales/mail and the app Sales's
  // mail are two files, which may hold the passwords of two owners.
  const std::string file = ConfinePath(folder, WithExtension(relative, options_.base_extension));
  const std::lock_guard lock(mutex_);
  if (const auto known = base_properties_.find(file); known != base_properties_.end()) {
    return known->second;
  }

  const std::string root = origin.app_id.empty() ? options_.base_folder : options_.app_folder;
  const std::string content = TRY(ReadBelow(root, file, fmt::format("base property {}", name)));
  const auto base = std::make_shared<BasePropertiesInfo>();
  base->id = origin.Sibling(relative);
  base->storage_name = relative;
  base->properties = TRY(ParsePropertiesDocument(content), "parse base property");
  return base_properties_[file] = base;
}

}  // namespace velmor::action
