#include "services/admin/models/model_routes.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "base/archive/zip_reader.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "net/url.h"
#include "platform/installation/hub_settings.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kPackageExtension = ".zip";

struct OperationStatus {
  std::string operation;
  int64_t progress = 0;
  std::string message;

  static constexpr auto kFields = Fields(Field("operation", &OperationStatus::operation),
                                         Field("progress", &OperationStatus::progress),
                                         Field("message", &OperationStatus::message));
};

enum class ListMode { kCloud = 0, kFolder = 1, kBoth = 2 };

http::Response Refuse(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message).Log(cause).Put();
}

// The answer to a failure of the cloud account service or of the main coordinator: the text of a
// time-out goes to the caller, any other cause only to the log.
http::Response PeerFailure(const Error& error) {
  if (error.Is(kErrVelmorComUnreachable) || error.Is(kErrMainCoordUnreachable)) {
    return Envelope::Failure(500, kMessageInternal, error).LogPut();
  }
  return Refuse(500, kMessageInternal, error);
}

std::string OwnHubId() { return installation::GetHubIdFromSettings().value_or(""); }

// The package's name is one segment of the URL, so that a "#", "%" or "?" in it, which a cloud URL
// or an upload may have given, reads as itself.
std::string DownloadPath(std::string_view versioned) {
  return "model/" + net::EscapeSegment(fmt::format("{}{}", versioned, kPackageExtension));
}

std::string ItemDate(const Time& time) { return EnvelopeDate(time.Local()); }

Time FileTime(const velmor::FileInfo& info) { return info.ModifiedTime(); }

// The body of a model route: a body that does not decode answers HTTP 400, with the decoder's
// error in the message when `tell` is set.
Result<ModelOperationRequest> BindOperation(http::Request& request, bool tell,
                                            std::optional<http::Response>& refusal) {
  Result<ModelOperationRequest> body = BindJson<ModelOperationRequest>(request);
  if (!body) {
    refusal = tell ? Envelope::Failure(400, kMessageBadRequest, body.error()).LogPut()
                   : Refuse(400, kMessageBadRequest, body.error());
  }
  return body;
}

// The list of the model folder, the cloud, or both; on a node the main coordinator's.
http::Response ListModelFilesIn(http::Request& request, ModelApi& api, ListMode mode) {
  const AccessGate caller = RequireAuthenticated(api.service.access, request);
  if (!caller) return caller.refusal;
  std::vector<ModelItem> items;
  const std::string host = api.service.MainCoordinatorHost();
  if (!host.empty()) {
    // The main coordinator's entries, but marked by what this hub's control manager has deployed.
    Result<std::vector<ModelItem>> relayed =
        api.service.main_coordinator.ListMainCoordModelFiles(request, host, caller.user->user_id);
    if (!relayed) return PeerFailure(relayed.error());
    items = std::move(*relayed);
    if (const Status marked = FinishModelList(request.GetContext(), api.control, items); !marked) {
      return Refuse(500, kMessageInternal, marked.error());
    }
    return SuccessReply(items);
  }

  if (mode != ListMode::kCloud) {
    Result<std::vector<ModelItem>> local = ListLocalModelFiles(api.Folder());
    if (!local) return Refuse(500, kMessageInternal, local.error());
    items = std::move(*local);
  }
  if (mode != ListMode::kFolder) {
    std::string hub_id = request.QueryValue("hubId");
    if (hub_id.empty()) hub_id = OwnHubId();
    Result<std::vector<FileItem>> cloud =
        api.service.cloud.ListVelmorComModelWithInfos(request.GetContext(), hub_id, true);
    // The cloud's list alone is the whole answer: without it there is nothing to show, where an
    // empty list would say that the account holds no models. Beside the folder's, it is left out,
    // so that a hub without a way to the cloud still lists its own.
    if (!cloud && mode == ListMode::kCloud) return PeerFailure(cloud.error());
    if (!cloud) ServiceLog()->Println({"listModelFiles: ", cloud.error().Text()});
    std::set<std::string, std::less<>> known;
    for (const ModelItem& item : items) known.insert(ModelWithVersion(item.name, item.version));
    for (const FileItem& file : cloud ? *cloud : std::vector<FileItem>()) {
      if (!file.file_name.ends_with(kPackageExtension)) continue;
      const std::string_view name = TrimSuffix(file.file_name, kPackageExtension);
      if (known.contains(name)) continue;
      items.push_back({.name = std::string(name),
                       .size = file.file_size,
                       .date = file.last_modified ? ItemDate(*file.last_modified) : "",
                       .version = 1,
                       .source = "remote"});
    }
  }
  if (const Status marked = FinishModelList(request.GetContext(), api.control, items); !marked) {
    return Refuse(500, kMessageInternal, marked.error());
  }
  return SuccessReply(items);
}

http::Response ListModelNames(http::Request& request, ModelApi& api) {
  const AccessGate caller = RequireAuthenticated(api.service.access, request);
  if (!caller) return caller.refusal;
  if (std::optional<http::Response> relayed = api.service.ForwardToMainCoordinator(request)) {
    return std::move(*relayed);
  }
  Result<std::vector<FolderEntry>> entries = ListFolder(api.Folder());
  if (!entries) return Refuse(500, kMessageInternal, entries.error());
  std::vector<std::string> names;
  for (const FolderEntry& entry : *entries) {
    if (entry.IsFolder() || Extension(entry.name) != kPackageExtension) continue;
    names.emplace_back(TrimSuffix(entry.name, kPackageExtension));
  }
  std::string hub_id = request.QueryValue("hubId");
  if (hub_id.empty()) hub_id = OwnHubId();
  Result<std::vector<std::string>> cloud =
      api.service.cloud.ListVelmorComModels(request.GetContext(), hub_id, true);
  if (!cloud) ServiceLog()->Println({"ListModelFiles: ", cloud.error().Text()});
  for (std::string& name : cloud ? *cloud : std::vector<std::string>()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return SuccessReply(names);
}

http::Response GetModelDownloadPath(http::Request& request, ModelApi& api) {
  if (std::optional<http::Response> relayed = api.service.ForwardToMainCoordinator(request)) {
    return std::move(*relayed);
  }
  Result<GetModelDownloadPathRequest> body = BindJson<GetModelDownloadPathRequest>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  const AccessGate caller = RequireAuthenticated(api.service.access, request);
  if (!caller) return caller.refusal;
  if (!IsSingleFileName(body->file_name)) return Refuse(400, kMessageBadRequest);
  const std::string versioned = ModelWithVersion(body->file_name, body->version);
  if (api.operations.Has(versioned)) {
    return Refuse(403, kMessageForbidden, std::string("model file in processing"));
  }
  if (api.HasPackage(versioned)) {
    return SuccessReply(std::vector<PathItem>{{"/download/" + DownloadPath(versioned)}});
  }
  Result<std::vector<UrlItem>> urls =
      api.service.cloud.GetVelmorComModelItem(request.GetContext(), *body, true);
  if (!urls) return PeerFailure(urls.error());
  return SuccessReply(*urls);
}

// The first address that the cloud account service gives for the model; none when it has none.
Result<std::optional<std::string>> CloudModelUrl(const Context& context, ModelApi& api,
                                                 const std::string& name) {
  const std::vector<UrlItem> urls = TRY(api.service.cloud.GetVelmorComModelItem(
      context, {.file_name = name, .hub_id = OwnHubId()}, true));
  if (urls.empty()) return std::nullopt;
  return urls.front().url;
}

// The checks that the download, deploy and undeploy routes begin with.
std::optional<http::Response> CheckNamedRequest(http::Request& request, ModelApi& api,
                                                Result<ModelOperationRequest>& body) {
  std::optional<http::Response> refusal;
  body = BindOperation(request, true, refusal);
  if (refusal) return refusal;
  if (body->name.empty()) return Refuse(400, "name missing");
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  if (!IsSingleFileName(body->name)) return Refuse(400, kMessageBadRequest);
  return std::nullopt;
}

http::Response DownloadRemoteModel(http::Request& request, ModelApi& api) {
  Result<ModelOperationRequest> body;
  if (std::optional<http::Response> refusal = CheckNamedRequest(request, api, body)) {
    return std::move(*refusal);
  }
  Result<std::optional<std::string>> url = CloudModelUrl(request.GetContext(), api, body->name);
  if (!url) return PeerFailure(url.error());
  if (!*url) {
    return Refuse(404, kMessageNotFound,
                  fmt::format("the cloud account service has no model {}", body->name));
  }
  Result<std::shared_ptr<http::FileDownload>> download = StartModelDownload(api, **url);
  if (!download) return Refuse(500, kMessageInternal, download.error());
  api.operations.Register(body->name,
                          {.operation = std::string(kOperationDownloading), .download = *download});
  if (const Status watched = api.operations.Monitor(body->name, *download); !watched) {
    (*download)->Cancel();
    api.operations.Unregister(body->name);
    return Refuse(500, kMessageInternal, watched.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

// Where the control manager fetches the package from: this service, the main coordinator that
// holds the model, or the cloud account service. None when the cloud has no such model.
Result<std::optional<std::string>> PackageUrl(http::Request& request, ModelApi& api,
                                              const ModelOperationRequest& body) {
  const std::string versioned = body.Versioned();
  const std::string host = api.service.MainCoordinatorHost();
  bool main_holds = false;
  if (!host.empty()) {
    const std::vector<ModelItem> held =
        TRY(api.service.main_coordinator.ListMainCoordLocalModelFiles(request.GetContext(), host,
                                                                      true));
    main_holds = std::any_of(held.begin(), held.end(),
                             [&](const ModelItem& item) { return item.name == body.name; });
  }
  if (api.HasPackage(versioned)) {
    // The control manager runs beside this service and accepts its certificate on the loopback.
    const uint16_t port = api.service.settings.https_port;
    const std::string authority =
        port == 0 || port == 443 ? "localhost" : fmt::format("localhost:{}", port);
    return fmt::format("https://{}/download/{}", authority, DownloadPath(versioned));
  }
  if (main_holds) {
    return fmt::format("{}/download/{}", TRY(EnsureURLSchemeOrHTTPS(host)),
                       DownloadPath(versioned));
  }
  return CloudModelUrl(request.GetContext(), api, body.name);
}

http::Response DeployInferenceModel(http::Request& request, ModelApi& api) {
  Result<ModelOperationRequest> body;
  if (std::optional<http::Response> refusal = CheckNamedRequest(request, api, body)) {
    return std::move(*refusal);
  }
  if (api.operations.Has(body->Versioned())) {
    return Refuse(403, kMessageForbidden, std::string("model file in processing"));
  }
  Result<std::optional<std::string>> url = PackageUrl(request, api, *body);
  if (!url) return PeerFailure(url.error());
  if (!*url) return Refuse(404, kMessageNotFound);
  if (const Status deployed =
          api.control.SetModelDeployed(request.GetContext(), true, body->name, **url);
      !deployed) {
    return Refuse(500, kMessageInternal, deployed.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

http::Response UndeployInferenceModel(http::Request& request, ModelApi& api) {
  Result<ModelOperationRequest> body;
  if (std::optional<http::Response> refusal = CheckNamedRequest(request, api, body)) {
    return std::move(*refusal);
  }
  if (const Status undeployed =
          api.control.SetModelDeployed(request.GetContext(), false, body->name, {});
      !undeployed) {
    return Refuse(500, kMessageInternal, undeployed.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

http::Response GetModelOperationStatus(http::Request& request, ModelApi& api) {
  std::optional<http::Response> refusal;
  Result<ModelOperationRequest> body = BindOperation(request, false, refusal);
  if (refusal) return std::move(*refusal);
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  if (!IsSingleFileName(body->name)) return Refuse(400, kMessageBadRequest);
  const ModelOpeStat stat = api.operations.Get(body->Versioned());
  OperationStatus status{
      .operation = stat.operation, .progress = stat.progress, .message = stat.message};
  if (stat.target_size > 0 && !stat.target_filepath.empty() && stat.progress >= 0) {
    if (const Result<velmor::FileInfo> work = Stat(stat.target_filepath)) {
      status.progress = static_cast<int64_t>(work->size) * 100 / stat.target_size;
    }
  }
  return SuccessReply(status);
}

}  // namespace

std::string ModelApi::PackagePath(std::string_view versioned) const {
  return JoinPath(Folder(), std::string(versioned) + std::string(kPackageExtension));
}

bool ModelApi::HasPackage(std::string_view versioned) const {
  const Result<velmor::FileInfo> info = Stat(PackagePath(versioned));
  return info && info->IsRegular();
}

Result<File> ModelApi::OpenPackage(std::string_view versioned) const {
  const std::string path = PackagePath(versioned);
  File file = TRY(File::OpenWith(path, O_RDONLY | O_NONBLOCK));
  if (!TRY(file.Stat()).IsRegular()) {
    return Errorf(kErrNotRegularFile, "open {}: not a regular file", path);
  }
  return file;
}

bool IsSingleFileName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

AccessGate RequireModelEditor(const Access& access, http::Request& request) {
  AccessGate caller = RequireAuthenticated(access, request);
  if (!caller) return caller;
  const std::string& role = caller.user->role;
  if (role != "admin" && role != "normal" && role != "maintainer") {
    return {.refusal = Envelope::Forbidden().LogPut()};
  }
  return caller;
}

Result<std::vector<ModelItem>> ListLocalModelFiles(const std::string& folder) {
  std::vector<ModelItem> items;
  for (const FolderEntry& entry : TRY(ListFolder(folder))) {
    if (entry.IsFolder() || Extension(entry.name) != kPackageExtension) continue;
    std::string_view name = TrimSuffix(entry.name, kPackageExtension);
    int64_t version = 1;
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
      const Result<int64_t> number = ParseInt(name.substr(dot + 1));
      if (number && *number > 0) {
        version = *number;
        name = name.substr(0, dot);
      }
    }
    const Result<velmor::FileInfo> info = Stat(entry.path);
    if (!info) continue;  // Removed meanwhile.
    items.push_back({.name = std::string(name),
                     .size = static_cast<int64_t>(info->size),
                     .date = ItemDate(FileTime(*info)),
                     .version = version,
                     .source = "local"});
  }
  return items;
}

Status FinishModelList(const Context& context, const ControlManagerClient& control,
                       std::vector<ModelItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const ModelItem& a, const ModelItem& b) {
    return a.name != b.name ? a.name < b.name : a.version < b.version;
  });
  const std::vector<LoomixInferenceModel> deployed = TRY(control.ListInferenceModels(context));
  std::set<std::string, std::less<>> names;
  for (const LoomixInferenceModel& model : deployed) names.insert(model.NameWithVersion());
  for (ModelItem& item : items) {
    item.deployed = names.contains(ModelWithVersion(item.name, item.version));
  }
  return {};
}

Result<http::Client> ModelDownloadClient(http::ClientOptions base) {
  base.proxy = http::ProxyChooser::FromEnvironment();
  return http::Client(TRY(GetHTTPClientOptions({}, std::move(base))));
}

Result<std::shared_ptr<http::FileDownload>> StartModelDownload(ModelApi& api,
                                                               const std::string& url) {
  // As long as a call to the cloud account service may take by default.
  constexpr Duration kReplyTimeout = std::chrono::minutes(1);
  // A full disk leaves no room, which is a limit too, where 0 would be none.
  const uint64_t room = std::max<uint64_t>(TRY(archive::ExtractionRoom(api.Folder())), 1);
  return http::FileDownload::Start(api.operations.Tasks(), api.downloads, url, api.Folder(),
                                   {.reply_timeout = kReplyTimeout, .max_size = room});
}

void AddModelCatalogueRoutes(http::Router& api, ModelApi& models) {
  const auto bind = [&models](http::Response (*handler)(http::Request&, ModelApi&)) {
    return [&models, handler](http::Request& request) { return handler(request, models); };
  };
  api.Get("/getModelList", bind(ListModelNames));
  api.Get("/listRemoteModels", [&models](http::Request& request) {
    return ListModelFilesIn(request, models, ListMode::kCloud);
  });
  api.Get("/listLocalModels", [&models](http::Request& request) {
    return ListModelFilesIn(request, models, ListMode::kFolder);
  });
  for (const std::string_view path : {"/listMixedModels", "/listInfModels"}) {
    api.Get(path, [&models](http::Request& request) {
      return ListModelFilesIn(request, models, ListMode::kBoth);
    });
  }
  api.Post("/getModelItemPath", bind(GetModelDownloadPath));
  api.Post("/downloadRemoteModel", bind(DownloadRemoteModel));
  api.Post("/deployInfModel", bind(DeployInferenceModel));
  api.Post("/undeployInfModel", bind(UndeployInferenceModel));
  api.Post("/getModelOperationStatus", bind(GetModelOperationStatus));
}

}  // namespace velmor::admin
