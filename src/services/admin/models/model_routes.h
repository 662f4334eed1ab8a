// The coordinator's routes for inference models: the catalogue of its model folder, the maker's
// cloud account service and, on a node, its main coordinator; downloads from the cloud, deploying
// to the hub's control manager, the status of running operations; and the local packages: their
// settings, upload, export, removal and the build of new packages from model files.

#pragma once

#include <string>
#include <vector>

#include "base/file.h"
#include "net/http/client/client.h"
#include "net/http/client/file_download.h"
#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/managers/control_manager.h"
#include "services/admin/models/model_operations.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {

// What the handlers share; it outlives the routes.
struct ModelApi {
  ModelApi(ServiceContext& service_context, const ControlManagerClient& control_manager,
           http::Client download_client)
      : service(service_context), control(control_manager), downloads(std::move(download_client)) {}

  ServiceContext& service;
  const ControlManagerClient& control;
  // For downloads from the cloud (ModelDownloadClient()).
  http::Client downloads;
  ModelOperations operations;

  const std::string& Folder() const { return service.store.Folders().models; }

  // The package of the model folder for a name that carries its version.
  std::string PackagePath(std::string_view versioned) const;
  // Whether that package is a regular file, through a link or not: a pipe, a device or a folder of
  // the name is no package, and opening it could wait or act on it.
  bool HasPackage(std::string_view versioned) const;
  // Opens the package for reading without waiting; fails with kErrNotRegularFile for what is no
  // regular file.
  Result<File> OpenPackage(std::string_view versioned) const;
};

// The client of downloads from the cloud: through the proxy that the environment names, bounded as
// every call to a peer is (GetHTTPClientOptions), so a download that trickles fails and a redirect
// goes only to the same host over HTTPS. `base` may narrow the bounds.
Result<http::Client> ModelDownloadClient(http::ClientOptions base = {});

// Downloads `url` into the model folder in a task of the operations, with the limits of a cloud
// download: the head of the reply within a minute, and no more than the folder's file system can
// take (archive::ExtractionRoom()).
Result<std::shared_ptr<http::FileDownload>> StartModelDownload(ModelApi& api,
                                                               const std::string& url);

void AddModelCatalogueRoutes(http::Router& api, ModelApi& models);
void AddLocalModelRoutes(http::Router& api, ModelApi& models);

// The packages of the model folder, with their versions taken from their names, as "local"
// entries that are not marked deployed.
Result<std::vector<ModelItem>> ListLocalModelFiles(const std::string& folder);

// Sorts the entries by name, then version, and marks those that the control manager has deployed.
// A control manager that cannot be asked fails it: the marks would then say "not deployed" of
// models that may well be, and a client would offer to deploy them again. The entries stay
// sorted and unmarked.
Status FinishModelList(const Context& context, const ControlManagerClient& control,
                       std::vector<ModelItem>& items);

// A signed-in user of the roles "admin", "normal" or "maintainer"; refused in the envelope.
AccessGate RequireModelEditor(const Access& access, http::Request& request);

// Whether a model name from a request names one file inside the model folder.
bool IsSingleFileName(std::string_view name);

}  // namespace velmor::admin
