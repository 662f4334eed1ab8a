// The web interface: its files in the folder beside the program, the pages that the single-page
// application answers under its own paths, the files of the ACME challenge, and the downloads of
// stored files, model packages and kiosk wallpapers.

#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "net/http/response.h"
#include "net/http/router.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

class Store;

// "index.html" of the web interface's folder, which every page answers. Fails when it is missing.
class PageTemplate {
 public:
  // In debug mode the file is read again for every page.
  static Result<std::shared_ptr<PageTemplate>> Load(std::string folder, bool reload);
  http::Response Render() const;

 private:
  std::string path_;
  std::string content_;
  bool reload_ = false;
};

// An existing file below `folder`, or a folder's "index.html", is answered as a file; everything
// else goes on. A folder is never listed.
http::Middleware WebInterfaceFiles(std::string folder);

// A download below "/download/": a model package for anybody, a kiosk wallpaper or a stored file
// for a signed-in user who may have it. What is not found goes on.
http::Middleware FileDownloads(Store& store, const Access& access);

// The files of the ACME challenge folder, a folder as a listing, and 404 without a body otherwise.
http::Handler AcmeChallengeFiles(std::string folder);

struct PageRoutesContext {
  std::shared_ptr<PageTemplate> page;
  Store& store;
  const Access& access;
};

// "/", "/login", "/noinit", the reset pages, and the pages that need a web-login session.
void AddPageRoutes(http::Router& router, const PageRoutesContext& context);

}  // namespace velmor::admin
