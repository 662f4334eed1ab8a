#include "services/admin/web/web_interface.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/files.h"
#include "services/admin/store/files.h"
#include "services/admin/store/store.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kDownloadPrefix = "/download/";
constexpr std::string_view kAcmePrefix = "/.well-known/acme-challenge";

http::Response Redirect(std::string_view location) {
  http::Response response = http::EmptyResponse(http::kMovedPermanently);
  response.headers.Set("Location", location);
  return response;
}

http::Response BareJson(std::string_view message, int status) {
  return http::ContentResponse("application/json; charset=utf-8", fmt::format("\"{}\"", message),
                               status);
}

bool HasParentSegment(std::string_view path) {
  for (const std::string& segment : Split(path, "/")) {
    if (segment == "..") return true;
  }
  return false;
}

// Downloads answer a path with ".." as file servers always have. What they serve was uploaded by
// users, hubs and model packages, and takes its type from its name or from its uploader, so a page
// or a picture with scripts would otherwise run on the service's own origin, where it could act
// with the session of whoever opens it. A browser shows such a file in a sandbox of its own
// instead, and takes no other type than the one given. The folders lie in the repository that the
// hub's containers write, so no link there is followed: one could lead to the installation's
// secrets.
http::Response DownloadFile(const http::Request& request, const std::string& folder,
                            const std::string& path, http::Headers headers = {}) {
  if (HasParentSegment(request.Path())) return http::TextResponse("invalid URL path", 400);
  headers.Set("Content-Security-Policy", "sandbox");
  headers.Set("X-Content-Type-Options", "nosniff");
  return http::FileBelowResponse(request, folder, path, std::move(headers));
}

FileUser AsFileUser(const SignedInUser& user) {
  return {.user_id = user.user_id, .username = user.username, .org_id = user.org_id};
}

}  // namespace

Result<std::shared_ptr<PageTemplate>> PageTemplate::Load(std::string folder, bool reload) {
  auto page = std::make_shared<PageTemplate>();
  page->path_ = JoinPath(folder, "index.html");
  page->content_ = TRY(ReadFile(page->path_), "failed to load the page template");
  page->reload_ = reload;
  return page;
}

http::Response PageTemplate::Render() const {
  std::string content = reload_ ? ReadFile(path_).value_or(content_) : content_;
  return http::ContentResponse("text/html; charset=utf-8", std::move(content));
}

http::Middleware WebInterfaceFiles(std::string folder) {
  return [folder = std::move(folder)](http::Request& request,
                                      const http::Handler& next) -> Result<http::Response> {
    if (request.method != "GET" && request.method != "HEAD") return next(request);
    std::string path = ConfinePath(folder, request.Path());
    if (FolderExists(path)) path = JoinPath(path, "index.html");
    if (!FileExists(path)) return next(request);
    return http::FileResponse(request, path);
  };
}

http::Middleware FileDownloads(Store& store, const Access& access) {
  return [&store, &access](http::Request& request,
                           const http::Handler& next) -> Result<http::Response> {
    std::string_view rest = request.Path();
    if (!ConsumePrefix(rest, kDownloadPrefix)) return next(request);
    const FileFolders& folders = store.Folders();

    if (IsModelPath(rest)) {
      const std::string path = ModelLocalPath(folders, rest);
      if (!path.empty() && FileExists(path)) return DownloadFile(request, folders.models, path);
      return next(request);
    }

    const std::optional<SignedInUser> user = access.User(request);
    if (!user) return BareJson("Not logged in", 401);
    const FileUser owner = AsFileUser(*user);

    if (IsKioskPath(rest)) {
      if (!IsKioskAccessible(folders, owner, rest)) return BareJson("operation not allowed", 403);
      const std::string path = KioskLocalPath(folders, rest);
      if (path.empty() || !FileExists(path)) return next(request);
      http::Headers headers;
      const auto settings = store.Primary().Find<std::tuple<std::string, std::string>>(
          "SELECT wallpaper_mime_type,wallpaper_filename FROM user_kiosk_settings WHERE "
          "username=?",
          user->org_id);
      if (settings && *settings) {
        const auto& [mime_type, filename] = **settings;
        if (!mime_type.empty()) headers.Set("Content-Type", mime_type);
        if (!filename.empty()) {
          headers.Set("Content-Disposition", "attachment; filename=" + filename);
        }
      }
      if (const Result<velmor::FileInfo> info = Stat(path)) {
        headers.Set("Accept-Length", std::to_string(info->size));
      }
      return DownloadFile(request, folders.kiosk, path, std::move(headers));
    }

    const auto record = store.Primary().Find<FileInfo>(
        "SELECT " + ColumnList<FileInfo>() + " FROM file_infos WHERE uuid=?", rest);
    if (!record || !*record) return next(request);
    if (!(*record)->Accesible(owner)) return BareJson("operation not allowed", 403);
    const std::string path = (*record)->LocalPath(folders);
    if (path.empty() || !FileExists(path)) return next(request);
    return DownloadFile(request, IsWithin(folders.files, path) ? folders.files : folders.feedback,
                        path);
  };
}

http::Handler AcmeChallengeFiles(std::string folder) {
  return [folder = std::move(folder)](http::Request& request) -> Result<http::Response> {
    std::string_view rest = request.Path();
    ConsumePrefix(rest, kAcmePrefix);
    const std::string path = ConfinePath(folder, rest);
    if (FolderExists(path)) return http::FolderListingResponse(path);
    if (!FileExists(path)) return http::EmptyResponse(http::kNotFound);
    return http::FileResponse(request, path);
  };
}

void AddPageRoutes(http::Router& router, const PageRoutesContext& context) {
  const std::shared_ptr<PageTemplate> page = context.page;
  const http::Handler template_page = [page](http::Request&) { return page->Render(); };
  router.Get("/", [](http::Request&) { return Redirect("/login"); });
  for (const std::string_view path : {"/login", "/resetPassword", "/resetPasswordComplete"}) {
    router.Get(path, template_page);
  }
  router.Get("/noinit", [page, &store = context.store](http::Request&) {
    return store.HasAdmin() ? Redirect("/login") : page->Render();
  });
  const http::Handler signed_in_page = [page, &access = context.access](http::Request& request) {
    if (!access.User(request, SessionKind::kWebLogin)) return Redirect("/login");
    return page->Render();
  };
  for (const std::string_view path :
       {"/vhubsettings", "/velmorsettings", "/hubs", "/hubdata", "/accounts", "/triggers",
        "/calendars", "/inferencemodels", "/statistics"}) {
    router.Get(path, signed_in_page);
  }
}

}  // namespace velmor::admin
