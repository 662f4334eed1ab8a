/*
 * Calls the file replies through handlers, on files in a temporary folder and on content in
 * memory. Most cases use ten bytes that each equal their own offset, so a body shows at once which
 * range was sent.
 */
#include "net/http/files.h"

#include <unistd.h>

#include "base/file.h"
#include "net/http/multipart.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// One second before kModified, the smallest step an HTTP date can show, to try both sides of the
// comparison.
constexpr char kEarlier[] = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr char kModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(WriteFile(folder_.Path("digits"), "0123456789"));
    // Half a second past kModified. Were the fraction kept, the file would count as changed since
    // kModified, and the cases that expect 304 for that date would fail.
    ASSERT_OK(
        SetModified(folder_.Path("digits"),
                    Time::FromUnix(ParseDate(kModified)->time_since_epoch().count(), 500'000'000)));
  }

  // Replies carry the strong tag `"1"`, which the conditions on tags in the tests match or miss.
  TestReply Fetch(TestRequest request, std::string_view name = "digits") {
    const Handler handler = [&](Request& incoming) {
      return FileResponse(incoming, folder_.Path(name), {{"ETag", "\"1\""}});
    };
    return Call(handler, std::move(request));
  }

  // GoogleTest builds a new fixture for each test, so files that one test adds are not seen by the
  // next.
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(FilesTest, DescribesTheFile) {
  const TestReply reply = Fetch({.method = "HEAD"});
  EXPECT_EQ(reply.headers.Get("Content-Length"), "10");
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.headers.Get("Last-Modified"), kModified);
  EXPECT_EQ(Fetch({}, "absent").status, kNotFound);
  // "." is the temporary folder itself: it exists and opens, but is no regular file.
  EXPECT_EQ(Fetch({}, ".").status, kNotFound);
}

// A time held as 64 bits of nanoseconds would have wrapped to 1861.
TEST_F(FilesTest, TellsATimeBeyondTheYear2262) {
  // Signed 64-bit nanoseconds reach about 9.2 billion seconds from 1970, short of these 15
  // billion.
  ASSERT_OK(SetModified(folder_.Path("digits"), Time::FromUnix(15'000'000'000)));
  constexpr char kLate[] = "Mon, 01 May 2445 02:40:00 GMT";
  EXPECT_EQ(Fetch({}).headers.Get("Last-Modified"), kLate);
  // The date just sent must count as unmodified when it comes back, and one centuries earlier as
  // modified.
  EXPECT_EQ(Fetch({.headers = {{"If-Modified-Since", kLate}}}).status, kNotModified);
  EXPECT_EQ(Fetch({.headers = {{"If-Modified-Since", kModified}}}).status, kOk);
}

TEST_F(FilesTest, ListsAFolder) {
  ASSERT_OK(MakeFolders(folder_.Path("tokens/inner")));
  // Written before "a-token", so the expected order cannot come from the order of creation.
  ASSERT_OK(WriteFile(folder_.Path("tokens/b-token"), "b"));
  ASSERT_OK(WriteFile(folder_.Path("tokens/a-token"), "a"));
  const Handler list = [&](Request& request) {
    // Drops the leading "/", so "/tokens" names "tokens" inside the temporary folder.
    return FolderListingResponse(folder_.Path(request.Path().substr(1)));
  };
  const TestReply reply = Call(list, "GET", "/tokens");
  EXPECT_EQ(reply.status, kOk);
  EXPECT_EQ(reply.body, "a-token\nb-token\ninner/\n");
  EXPECT_EQ(Call(list, "GET", "/absent").status, kNotFound);
  EXPECT_EQ(Call(list, "GET", "/digits").status, kNotFound);
}

TEST_F(FilesTest, AFileBelowAFolderIsReachedThroughNoLink) {
  // A folder that others write, holding links to a file outside it and to one of its own.
  ASSERT_OK(MakeFolders(folder_.Path("shared/inner")));
  ASSERT_OK(WriteFile(folder_.Path("secret"), "secret"));
  ASSERT_OK(WriteFile(folder_.Path("shared/inner/own"), "own"));
  // The three links differ: one leads out of the folder, one is relative and stays inside, and one
  // stands for a folder on the way to a file.
  ASSERT_EQ(::symlink(folder_.Path("secret").c_str(), folder_.Path("shared/out").c_str()), 0);
  ASSERT_EQ(::symlink("inner/own", folder_.Path("shared/in").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.Path("shared/inner").c_str(), folder_.Path("shared/via").c_str()), 0);
  const Handler handler = [&](Request& request) {
    return FileBelowResponse(request, folder_.Path("shared"),
                             folder_.Path(request.Path().substr(1)));
  };
  const TestReply own = Call(handler, "GET", "/shared/inner/own");
  EXPECT_EQ(own.status, kOk);
  EXPECT_EQ(own.body, "own");
  // "/secret" is reached through no link at all; it fails because it lies outside the root.
  for (const std::string path : {"/shared/out", "/shared/in", "/shared/via/own", "/secret"}) {
    EXPECT_EQ(Call(handler, "GET", path).status, kNotFound) << path;
  }
}

TEST_F(FilesTest, HonoursRangesAndConditions) {
  // Fields left out are empty and still compared, so a 304 must have no body and a whole reply no
  // "Content-Range". In "bytes=-1, 50-" the second range lies past the end and is dropped, which
  // leaves one plain range instead of parts. `W/"1"` satisfies "If-None-Match", which compares
  // weakly, but fails "If-Match", which does not.
  const struct {
    Headers headers;
    int status;
    std::string body;
    std::string range;
  } cases[] = {
      {{}, kOk, "0123456789"},
      {{{"Range", "bytes=2-4"}}, kPartialContent, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=8-99"}}, kPartialContent, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=-1, 50-"}}, kPartialContent, "9", "bytes 9-9/10"},
      {{{"Range", "bytes=0-,0-"}}, kOk, "0123456789"},
      {{{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {{{"Range", "bytes=4-2"}}, 416, "invalid range\n", "bytes */10"},
      {{{"Range", "bytes=9-"}, {"If-Range", kModified}}, kPartialContent, "9", "bytes 9-9/10"},
      {{{"Range", "bytes=9-"}, {"If-Range", "\"0\""}}, kOk, "0123456789"},
      {{{"If-Modified-Since", kModified}}, kNotModified},
      {{{"If-Modified-Since", kEarlier}}, kOk, "0123456789"},
      {{{"If-None-Match", "\"0\", W/\"1\""}}, kNotModified},
      {{{"If-None-Match", "\"0\""}, {"If-Modified-Since", kModified}}, kOk, "0123456789"},
      {{{"If-Unmodified-Since", kEarlier}}, kPreconditionFailed},
      {{{"If-Match", "W/\"1\""}}, kPreconditionFailed},
  };
  for (const auto& expected : cases) {
    // The request headers as text, to tell which case failed.
    std::string asked;
    expected.headers.AppendTo(asked);
    const TestReply reply = Fetch({.headers = expected.headers});
    EXPECT_EQ(reply.status, expected.status) << asked;
    EXPECT_EQ(reply.body, expected.body) << asked;
    EXPECT_EQ(reply.headers.Get("Content-Range"), expected.range) << asked;
  }
}

TEST(FileContentTest, SendsSeveralRangesAsParts) {
  const Handler handler = [](Request& request) {
    // The content is no image, so "image/png" in the parts must come from the extension.
    return FileContentResponse(request, "a.png", "0123456789");
  };
  // Of ten bytes, "-2" means offsets 8 and 9, hence "89" in the second part.
  const TestReply reply = Call(handler, {.headers = {{"Range", "bytes=0-1,-2"}}});

  StringReader body(reply.body);
  // The boundary is made for each reply, so it has to be read from the header.
  MultipartReader parts(body, MUST(MultipartBoundary(reply.headers.Get("Content-Type"))));
  for (const char* expected : {"01", "89"}) {
    EXPECT_EQ(MUST(parts.NextPart()).value().headers.Get("Content-Type"), "image/png");
    EXPECT_EQ(MUST(ReadAll(parts)), expected);
  }
}

TEST(FileContentTest, TellsItsModificationTimeWhenItHasOne) {
  const Time modified = Time::FromUnix(784111777);  // kModified.
  const Handler handler = [&](Request& request) {
    return FileContentResponse(request, "snapshot.jpg", "0123", modified);
  };
  const TestReply reply = Call(handler, {});
  EXPECT_EQ(reply.headers.Get("Last-Modified"), kModified);
  EXPECT_EQ(reply.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(reply.body, "0123");
  // An equal time counts as unmodified, and a date one second earlier brings the content again.
  EXPECT_EQ(Call(handler, {.headers = {{"If-Modified-Since", kModified}}}).status, kNotModified);
  EXPECT_EQ(Call(handler, {.headers = {{"If-Modified-Since", kEarlier}}}).status, kOk);
}

}  // namespace
}  // namespace velmor::http
