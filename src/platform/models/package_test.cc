/*
 * Checks how model packages are unpacked, installed, removed and downloaded, with real zip files
 * in temporary folders and an HTTP server inside the test process. Zipped builds an archive in
 * memory, which a test writes to disk and passes to Unzip or InstallModel; Files reads the
 * resulting tree back into a map that is compared whole, so that a stray file fails a test as
 * surely as a lost one. The download test needs no archive, because Download hands the body to a
 * function of the caller's.
 */
#include "platform/models/package.h"

#include <gmock/gmock.h>

#include <map>

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/save_stream.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::models {
namespace {

using testing::HasSubstr;

// A name that ends in "/" becomes a folder entry, so that a case can include the entry that a
// package may carry for its top folder.
std::string Zipped(const std::vector<std::pair<std::string, std::string>>& files) {
  StringWriter bytes;
  archive::ZipWriter zip(bytes);
  for (const auto& [name, content] : files) {
    MUST(zip.AddText({.name = name, .is_folder = name.ends_with("/")}, content));
  }
  // A zip's directory of entries comes at its end, so the bytes make a readable archive only once
  // the writer is closed.
  MUST(zip.Close());
  return bytes.Take();
}

// Every file below `folder`, by its relative path.
std::map<std::string, std::string> Files(const TemporaryFolder& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& path : ListFilesBelow(folder.Path())) {
    // The extra 1 drops the slash after the folder: below "/tmp/x", "/tmp/x/m/a" is kept as "m/a".
    // Only files are listed, so an empty folder does not show up in the map.
    files[path.substr(folder.Path().size() + 1)] = MUST(ReadFile(path));
  }
  return files;
}

TEST(PackageTest, UnpacksEveryPackageIntoOneFolderOfItsModel) {
  using Tree = std::map<std::string, std::string>;
  // Each case gives the archive's name, its entries, the files expected below the destination, and
  // the model's folder there; an empty model stands for the destination itself, as an archive
  // named ".zip" has no stem to name a folder with.
  const struct {
    std::string archive;
    std::vector<std::pair<std::string, std::string>> entries;
    Tree expected;
    std::string model;
  } cases[] = {
      {"face.zip",
       {{"face/", ""}, {"face/settings.config", "s"}, {"face/face.tflite", "t"}},
       {{"face/settings.config", "s"}, {"face/face.tflite", "t"}},
       "face"},
      {"face.old.zip",
       {{"settings.config", "s"}, {"face.tflite", "t"}},
       {{"face/settings.config", "s"}, {"face/face.tflite", "t"}},
       "face"},
      // Names that only begin with the stem are no folder of it.
      {"face.zip",
       {{"face.tflite", "t"}, {"faceEdge.tflite", "e"}},
       {{"face/face.tflite", "t"}, {"face/faceEdge.tflite", "e"}},
       "face"},
      {"face.zip", {{"faces/settings.config", "s"}}, {{"face/faces/settings.config", "s"}}, "face"},
      {"face.zip",
       {{"__MACOSX/face/._face.tflite", "m"}, {"face/face.tflite", "t"}},
       {{"__MACOSX/face/._face.tflite", "m"}, {"face/face.tflite", "t"}},
       "face"},
      {"face.zip", {{"face", "a file"}}, {{"face/face", "a file"}}, "face"},
      {".zip", {{"a/settings.config", "s"}}, {{"a/settings.config", "s"}}, ""},
  };
  for (const auto& [archive, entries, expected, model] : cases) {
    const TemporaryFolder folder = MUST(TemporaryFolder::Create());
    const std::string path = folder.Path(archive);
    ASSERT_OK(WriteFile(path, Zipped(entries)));
    const std::string models = folder.Path("models");
    EXPECT_EQ(MUST(Unzip(path, models)), model.empty() ? models : folder.Path("models/" + model));
    // The archive lies in the folder that Files is about to list, and would otherwise be counted
    // among the unpacked files.
    ASSERT_OK(Remove(path));
    Tree found;
    // Cuts the 7 characters of "models/", so that "models/face/face.tflite" is compared as
    // "face/face.tflite".
    for (auto& [name, content] : Files(folder)) found[name.substr(7)] = content;
    EXPECT_EQ(found, expected) << archive << " " << entries.front().first;
  }
}

TEST(PackageTest, AnotherNameOfTheTopFolderCanBeGiven) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string archive = folder.Path("package.zip");
  ASSERT_OK(WriteFile(archive, Zipped({{"people/settings.config", "s"}})));
  // The stem "p" matches neither the archive nor its top folder, so only other_names can make
  // "people" the model's own folder. Without it the file would land in "in/p/people".
  EXPECT_EQ(MUST(Unzip(archive, folder.Path("in"), {.stem = "p", .other_names = {"people"}})),
            folder.Path("in/people"));
  EXPECT_TRUE(FileExists(folder.Path("in/people/settings.config")));
}

TEST(PackageTest, RefusesEntriesOutsideAndMoreThanTheLimit) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string archive = folder.Path("m.zip");

  // The two entries share no top folder, so they go into "in/m". From there "../../escaped" leads
  // to "escaped" in the temporary folder itself, which is where the test looks for it.
  ASSERT_OK(WriteFile(archive, Zipped({{"settings.config", "s"}, {"../../escaped", "x"}})));
  EXPECT_THAT(ErrorText(Unzip(archive, folder.Path("in"))), HasSubstr("escaped"));
  EXPECT_FALSE(PathExists(folder.Path("escaped")));

  // A megabyte of zeros deflates to about a kilobyte.
  ASSERT_OK(WriteFile(archive, Zipped({{"a", std::string(1 << 20, '\0')}})));
  // The limit is 524,288 bytes, half of what the entry unpacks to but far more than the archive's
  // own size, so the failure must come from counting unpacked bytes.
  const Result<std::string> bomb = Unzip(archive, folder.Path("in"), {.size_limit = 1 << 19});
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().Is(kErrTooLarge)) << bomb.error().Text();
  EXPECT_FALSE(PathExists(folder.Path("in/m/a")));
}

TEST(PackageTest, InstallsRemovingTheArchiveOnlyAfterSuccess) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string archive = folder.Path("m.zip");
  ASSERT_OK(WriteFile(archive, "no archive"));
  EXPECT_FALSE(InstallModel(archive, folder.Path()));
  EXPECT_TRUE(FileExists(archive));

  ASSERT_OK(WriteFile(archive, Zipped({{"settings.config", "s"}})));
  ASSERT_OK(InstallModel(archive, folder.Path()));
  EXPECT_FALSE(PathExists(archive));
  // The whole temporary folder is compared, which also shows that nothing but the model is left in
  // it.
  EXPECT_EQ(Files(folder), (std::map<std::string, std::string>{{"m/settings.config", "s"}}));

  // As a name, ".." would lead to the parent of the model folder, so it must be refused before
  // anything is removed.
  EXPECT_FALSE(UninstallModel(folder.Path(), ".."));
  ASSERT_OK(UninstallModel(folder.Path(), "m"));
  EXPECT_FALSE(PathExists(folder.Path("m")));
  EXPECT_OK(UninstallModel(folder.Path(), "m"));
}

TEST(PackageTest, DownloadsTheBodyOfSuccessfulRepliesOnly) {
  const http::TestServer server([](http::Request& request) -> Result<http::Response> {
    if (request.Path() == "/m.zip") return http::TextResponse("package");
    if (request.Path() == "/big.zip") {
      http::Response response = http::StreamResponse(
          "application/zip",
          [](http::BodyWriter& writer) { return writer.Write(std::string(1 << 16, 'x')); });
      // The declared 10,000,000,000 bytes exceed kLargestPackage, which is 1,073,741,824, while
      // the writer sends only 65,536. The refusal can therefore come only from the declared
      // length, not from reading too much.
      response.length = uint64_t{10'000'000'000};
      return response;
    }
    return http::NotFoundResponse();
  });
  const http::Client client;
  std::string saved;
  const auto save = [&](Reader& body) -> Status {
    saved = TRY(ReadAll(body));
    return {};
  };
  ASSERT_OK(Download({}, client, server.Url("/m.zip"), save));
  EXPECT_EQ(saved, "package");
  EXPECT_EQ(ErrorText(Download({}, client, server.Url("/other.zip"), save)),
            "bad status: 404 Not Found");
  // A declared length beyond the largest package is refused before anything is saved.
  saved.clear();
  EXPECT_TRUE(Download({}, client, server.Url("/big.zip"), save).Is(kErrTooLarge));
  EXPECT_EQ(saved, "");

  EXPECT_EQ(MUST(DownloadName("https://hub.example/models/m.zip?token=1")), "m.zip");
  // The first has no path, the second a path whose last element is empty, and the third is no
  // usable URL, so none gives a file name.
  for (std::string_view url : {"https://hub.example", "https://hub.example/", "::"}) {
    EXPECT_FALSE(DownloadName(url)) << url;
  }
}

}  // namespace
}  // namespace velmor::models
