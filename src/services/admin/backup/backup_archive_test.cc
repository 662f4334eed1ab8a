// Checked against Python's zipfile, which also makes the foreign archives.

#include "services/admin/backup/backup_archive.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/crypto/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

class BackupArchiveTest : public ::testing::Test {
 protected:
  std::string At(std::string_view name) const { return folder_.Path(name); }

  // Runs `script` with `zip`, the archive opened in `mode`.
  std::string Python(std::string_view path, std::string_view mode, std::string_view script) const {
    const std::string program =
        fmt::format("import hashlib\nfrom zipfile import *\nwith ZipFile('{}', '{}') as zip:\n {}",
                    path, mode, script);
    return MUST(CommandOutput({}, {{"/usr/bin/python3", "-Xutf8", "-c", program}}));
  }

  // An archive of `names`, each holding its own name, sealed as the service seals its own.
  std::string ForeignArchive(const std::vector<std::string>& names, bool with_checksum = true) {
    const std::string path = At("foreign.zip");
    std::string list;
    for (const std::string& name : names) list += fmt::format("'{}',", name);
    Python(path, "w",
           fmt::format("names = [{}]\n for n in names: zip.writestr(n, n)\n if {}: "
                       "zip.writestr('loomixrepo4/.checksum', "
                       "hashlib.md5(''.join(n for n in names if not n.endswith('.checksum'))"
                       ".encode()).hexdigest())",
                       list, with_checksum ? "True" : "False"));
    return path;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(BackupArchiveTest, ARepositoryIsArchivedInItsOrderWithNamesAloneAndSealed) {
  const std::string repository = At("loomixrepo4");
  ASSERT_OK(MakeFolders(JoinPath(repository, "a")));
  ASSERT_OK(MakeFolders(JoinPath(repository, "logs")));
  ASSERT_OK(WriteFile(JoinPath(repository, "a/b.txt"), std::string(100'000, 'b'), 0600));
  ASSERT_OK(WriteFile(JoinPath(repository, "a.txt"), "a"));
  ASSERT_OK(WriteFile(JoinPath(repository, "logs/x.log"), "log"));
  const std::string path = At("backup.zip");
  {
    File output = MUST(File::Create(path));
    archive::ZipWriter zip(output);
    ASSERT_OK(AddZipFiles(zip, repository, kRepositoryName, {JoinPath(repository, "logs")}));
    ASSERT_OK(AddZipText(zip, kLoomixInfoEntry,
                         R"({"LoomixVersion": "6.2.4", "PlatformOS": "velmorhubx64"})"));
    // An older seal, which a new one leaves out.
    ASSERT_OK(AddZipText(zip, "loomixrepo4/old.checksum", "0"));
    ASSERT_OK(zip.Close());
    ASSERT_OK(output.Close());
  }
  ASSERT_OK(SealArchive(path));
  EXPECT_THAT(MUST(ListFolder(folder_.Path())), testing::SizeIs(2));  // No scratch file left.

  const std::string names = "loomixrepo4/a/b.txtloomixrepo4/a.txtloomixrepo4/.loomixInfo";
  EXPECT_EQ(Python(path, "r",
                   "for i in zip.infolist(): print(i.filename, i.compress_type, "
                   "i.date_time == (1980, 0, 0, 0, 0, 0), i.external_attr, len(i.extra))\n"
                   " print(zip.read('loomixrepo4/.checksum').decode())"),
            "loomixrepo4/a/b.txt 8 True 0 0\nloomixrepo4/a.txt 8 True 0 0\n"
            "loomixrepo4/.loomixInfo 8 True 0 0\nloomixrepo4/.checksum 8 True 0 0\n" +
                crypto::HexDigest(crypto::Hash::kMd5, names) + "\n");
  EXPECT_EQ(Python(path, "r", "print(zip.read('loomixrepo4/a/b.txt') == b'b' * 100000)"), "True\n");

  const ArchiveReading reading = MUST(ReadArchive(path));
  EXPECT_TRUE(reading.valid);
  ASSERT_TRUE(reading.versions);
  EXPECT_EQ(reading.versions->loomix_ver, "6.2.4");
  EXPECT_EQ(reading.versions->coord_ver, "6.2.4");
  EXPECT_EQ(reading.versions->platform_os, "velmorhubx64");
  EXPECT_EQ(reading.versions->zigbee_ver, "");
}

TEST_F(BackupArchiveTest, TheChecksumCoversNamesNotContents) {
  // The names of the Part's worked example: 36 characters.
  EXPECT_TRUE(
      MUST(ReadArchive(ForeignArchive({"loomixrepo4/x", "loomixrepo4/.loomixInfo"}))).valid);

  const std::string sealed = ForeignArchive({"loomixrepo4/x"});
  const std::string copy = At("changed.zip");
  // The same names with other contents, and the same seal with a name changed.
  Python(copy, "w",
         fmt::format("src = ZipFile('{}')\n for i in src.infolist(): zip.writestr(i.filename, "
                     "src.read(i) if i.filename.endswith('.checksum') else b'other')",
                     sealed));
  EXPECT_TRUE(MUST(ReadArchive(copy)).valid);
  Python(copy, "w",
         fmt::format("src = ZipFile('{}')\n for i in src.infolist(): zip.writestr(i.filename"
                     ".replace('/x', '/y'), src.read(i))",
                     sealed));
  EXPECT_FALSE(MUST(ReadArchive(copy)).valid);
  EXPECT_FALSE(MUST(ReadArchive(ForeignArchive({"loomixrepo4/x"}, false))).valid);

  ASSERT_OK(WriteFile(copy, "no archive"));
  EXPECT_FALSE(ReadArchive(copy));
}

TEST_F(BackupArchiveTest, VersionsComeFromWhatTheArchiveHolds) {
  const std::string path = At("versions.zip");
  Python(path, "w",
         "zip.writestr('loomixrepo4/.versions', 'loomix-dev:6.3.0\\ncoordinator:2.5.1\\nbad\\n"
         "zigbee:1.3.0.0\\n')");
  LoomixVersions versions = MUST(ReadArchive(path)).versions.value();
  EXPECT_EQ(versions.loomix_ver, "6.3.0-dev");
  EXPECT_EQ(versions.coord_ver, "2.5.1");
  EXPECT_EQ(versions.zigbee_ver, "1.3.0.0");

  Python(path, "w",
         "zip.writestr('loomixrepo4/.zigbeeInfo', '[{\"Name\": \"d\", \"Version\": {\"Major\": 1, "
         "\"Minor\": 3}}]')");
  versions = MUST(ReadArchive(path)).versions.value();
  EXPECT_EQ(versions.zigbee_ver, "1.3.0.0");
  EXPECT_EQ(versions.loomix_ver, "");

  // None of the three, or one that does not decode: no versions.
  EXPECT_FALSE(MUST(ReadArchive(ForeignArchive({"loomixrepo4/x"}))).versions);
  Python(path, "w", "zip.writestr('loomixrepo4/.loomixInfo', 'not json')");
  EXPECT_FALSE(MUST(ReadArchive(path)).versions);
}

TEST_F(BackupArchiveTest, EveryNameMustStayInTheRepository) {
  const struct {
    std::string name;
    bool inside;
  } cases[] = {
      {"loomixrepo4/a/b", true},     {"loomixrepo4/./a", true},   {".ssh/authorized_keys", false},
      {"docker-compose.yml", false}, {"loomixrepo4/../x", false}, {"loomixrepo4/a/../../x", false},
      {"../loomixrepo4/x", false},   {"/loomixrepo4/x", false},   {"loomixrepo4", false},
      {"loomixrepo4/.", false},      {"loomixrepo4/a/..", false}};
  for (const auto& [name, inside] : cases) {
    const std::string path = ForeignArchive({"loomixrepo4/first", name});
    EXPECT_EQ(static_cast<bool>(CheckEntryNames(path)), inside) << name;
  }
}

TEST_F(BackupArchiveTest, AnEntryIsWrittenInsideItsFolderOnly) {
  const std::string home = At("home");
  ASSERT_OK(MakeFolders(JoinPath(home, "loomixrepo4")));
  ASSERT_OK(WriteFile(JoinPath(home, "loomixrepo4/kept"), "old", 0600));
  const std::string path =
      ForeignArchive({"loomixrepo4/deep/er/new", "loomixrepo4/kept", "loomixrepo4/../../out"});
  archive::ZipReader zip = MUST(archive::ZipReader::Open(path));
  std::vector<std::string> failed;
  while (const std::optional<archive::ZipEntry> entry = MUST(zip.Next())) {
    if (!SaveUnzippedFile(home, *entry, zip)) failed.push_back(entry->name);
  }
  EXPECT_THAT(failed, testing::ElementsAre("loomixrepo4/../../out"));
  EXPECT_FALSE(PathExists(At("out")));
  EXPECT_EQ(MUST(Stat(JoinPath(home, "loomixrepo4/deep"))).mode, 0755);
  EXPECT_EQ(MUST(ReadFile(JoinPath(home, "loomixrepo4/deep/er/new"))), "loomixrepo4/deep/er/new");
  EXPECT_EQ(MUST(ReadFile(JoinPath(home, "loomixrepo4/kept"))), "loomixrepo4/kept");
  EXPECT_EQ(MUST(Stat(JoinPath(home, "loomixrepo4/kept"))).mode, 0600);
}

}  // namespace
}  // namespace velmor::admin
