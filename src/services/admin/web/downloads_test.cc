#include <gmock/gmock.h>

#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "services/admin/store/files.h"
#include "services/admin/store/store.h"
#include "services/admin/web/web_interface.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

class DownloadsTest : public testing::Test {
 protected:
  DownloadsTest() {
    MUST(MakeFolders(folder_.Path("files/u1")));
    MUST(MakeFolders(folder_.Path("models/x")));
    MUST(MakeFolders(folder_.Path("kiosk")));
    MUST(MakeFolders(folder_.Path("web")));
    MUST(WriteFile(folder_.Path("models/x/pack.zip"), "model"));
    MUST(WriteFile(folder_.Path("kiosk/o1.png"), "wallpaper"));
    MUST(WriteFile(folder_.Path("web/index.html"), "page"));
  }

  std::unique_ptr<Store> OpenStore() {
    return MUST(Store::Open(record_, {.database_folder = folder_.Path("db"),
                                      .folders = {.files = folder_.Path("files"),
                                                  .models = folder_.Path("models"),
                                                  .feedback = folder_.Path("feedback"),
                                                  .kiosk = folder_.Path("kiosk")}}));
  }

  http::TestReply Get(std::string_view target) {
    const http::Handler chain =
        http::Wrap(WebInterfaceFiles(folder_.Path("web")),
                   http::Wrap(FileDownloads(*store_, access_),
                              [](http::Request&) { return http::NotFoundResponse(); }));
    return http::Call(chain, "GET", std::string(target));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  SettingsRecord record_{folder_.Path("data"), "x", [](std::string_view) { return Status(); }};
  std::unique_ptr<Store> store_ = OpenStore();
  std::optional<SignedInUser> user_;
  Access access_{
      .authenticated_user = [this](http::Request&, std::optional<SessionKind>) { return user_; }};
};

TEST_F(DownloadsTest, AnswersWhatTheUserMayHave) {
  const FileUser owner{.user_id = "u1", .username = "ann", .org_id = "o1"};
  const FileInfo own = FileInfo::Make(FileType::kUser, owner, "/", "a.txt");
  ASSERT_OK(Insert(store_->Primary(), kFileInfoTable, own));
  ASSERT_OK(WriteFile(own.LocalPath(store_->Folders()), "mine"));
  ASSERT_OK(store_->Primary().Execute(
      "INSERT INTO user_kiosk_settings(username,wallpaper_mime_type,wallpaper_filename) "
      "VALUES('o1','image/png','wall.png')"));

  EXPECT_EQ(Get("/").body, "page");
  EXPECT_EQ(Get("/download/model/x/pack.zip").body, "model");  // For anybody.
  EXPECT_EQ(Get("/download/model/absent.zip").body, "404 page not found\n");
  EXPECT_EQ(Get("/download/" + own.uuid).body, "\"Not logged in\"");

  user_ = SignedInUser{.user_id = "u2", .username = "bob", .org_id = "o1"};
  EXPECT_EQ(Get("/download/" + own.uuid).status, 403);
  EXPECT_EQ(Get("/download/kiosk/o2.png").status, 403);
  const http::TestReply wallpaper = Get("/download/kiosk/o1.png");
  EXPECT_EQ(wallpaper.body, "wallpaper");
  EXPECT_EQ(wallpaper.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(wallpaper.headers.Get("Content-Disposition"), "attachment; filename=wall.png");
  EXPECT_EQ(wallpaper.headers.Get("Accept-Length"), "9");
  EXPECT_EQ(Get("/download/no-such-uuid").status, 404);

  user_ = SignedInUser{.user_id = "u1", .username = "ann", .org_id = "o1"};
  EXPECT_EQ(Get("/download/" + own.uuid).body, "mine");
  EXPECT_EQ(Get("/download/model/x/../x/pack.zip").status, 400);
}

TEST_F(DownloadsTest, AnUploadedPageRunsNothingOnTheServicesOrigin) {
  const FileUser owner{.user_id = "u1", .username = "ann", .org_id = "o1"};
  const FileInfo page = FileInfo::Make(FileType::kUser, owner, "/", "x.html");
  ASSERT_OK(Insert(store_->Primary(), kFileInfoTable, page));
  ASSERT_OK(
      WriteFile(page.LocalPath(store_->Folders()), "<script>fetch('/api/createUser')</script>"));
  ASSERT_OK(WriteFile(folder_.Path("models/x/page.html"), "<script></script>"));
  ASSERT_OK(store_->Primary().Execute(
      "INSERT INTO user_kiosk_settings(username,wallpaper_mime_type,wallpaper_filename) "
      "VALUES('o1','text/html','')"));

  user_ = SignedInUser{.user_id = "u1", .username = "ann", .org_id = "o1"};
  for (const std::string& target :
       {"/download/" + page.uuid, std::string("/download/model/x/page.html"),
        std::string("/download/kiosk/o1.png")}) {
    const http::TestReply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.headers.Get("Content-Security-Policy"), "sandbox") << target;
    EXPECT_EQ(reply.headers.Get("X-Content-Type-Options"), "nosniff") << target;
  }
  // The service's own pages are no downloads, and keep their scripts.
  EXPECT_EQ(Get("/").headers.Get("Content-Security-Policy"), "");
}

}  // namespace
}  // namespace velmor::admin
