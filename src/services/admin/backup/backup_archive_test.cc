// Checked against Python's zipfile, which also makes the foreign archives.

#include "services/admin/backup/backup_archive.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Readers of foreign archives stop at some tens of thousands of entries; a backup holds what the
// repository held.
TEST_F(BackupArchiveTest, ABackupOfMoreFilesThanAForeignArchiveMayHoldIsSealedAndRead) {
  const std::string path = At("backup.zip");
  {
    File output = MUST(File::Create(path));
    archive::ZipWriter zip(output);
    for (int number = 0; number < 70'000; ++number) {
      ASSERT_OK(AddZipText(zip, fmt::format("loomixrepo4/{}", number), ""));
    }
    ASSERT_OK(zip.Close());
    ASSERT_OK(output.Close());
  }
  ASSERT_OK(SealArchive(path));
  EXPECT_TRUE(MUST(ReadArchive(path)).valid);
  EXPECT_OK(CheckEntryNames(path));
}

TEST_F(BackupArchiveTest, OnlyFilesOfTheRepositoryAreArchived) {
  // A container that writes the repository plants links to the installation's secrets.
  const std::string repository = At("loomixrepo4");
  ASSERT_OK(MakeFolders(JoinPath(repository, "data")));
  ASSERT_OK(MakeFolders(At("secrets")));
  ASSERT_OK(WriteFile(At("secrets/admin.conf"), "SessionKey=secret\n", 0600));
  ASSERT_OK(WriteFile(JoinPath(repository, "data/real.txt"), "real"));
  const struct {
    std::string target;
    std::string link;
  } links[] = {
      {At("secrets/admin.conf"), "out.conf"},      // Out of the repository.
      {At("secrets"), "secrets"},                  // A folder out of it.
      {"../data", "data/loop"},                    // A folder of its own, which would loop.
      {"../loomixrepo4/data/real.txt", "in.txt"},  // Climbs out and back in: a file of its own.
      {"data/gone.txt", "dangling.txt"},
  };
  for (const auto& [target, link] : links) {
    ASSERT_EQ(::symlink(target.c_str(), JoinPath(repository, link).c_str()), 0) << link;
  }
  // A pipe held the backup for good.
  ASSERT_EQ(::mkfifo(JoinPath(repository, "data/pipe.db").c_str(), 0600), 0);
  const std::string path = At("backup.zip");
  {
    File output = MUST(File::Create(path));
    archive::ZipWriter zip(output);
    ASSERT_OK(AddZipFiles(zip, repository, kRepositoryName, {}));
    ASSERT_OK(zip.Close());
    ASSERT_OK(output.Close());
  }
  EXPECT_EQ(Python(path, "r", "for i in zip.infolist(): print(i.filename, zip.read(i).decode())"),
            "loomixrepo4/data/real.txt real\nloomixrepo4/in.txt real\n");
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

TEST_F(BackupArchiveTest, ARestoreWritesTheRepositorysFilesOnlyAndThroughNoLink) {
  const std::string repository = At("home/loomixrepo4");
  ASSERT_OK(MakeFolders(repository));
  ASSERT_OK(WriteFile(JoinPath(repository, "kept"), "old", 0600));
  std::string failed;
  ASSERT_OK(RestoreRepositoryFiles(
      ForeignArchive({"loomixrepo4/deep/er/new", "loomixrepo4/kept", "loomixrepo4/.loomixInfo"}),
      repository, 1 << 20, failed));
  EXPECT_EQ(MUST(ReadFile(JoinPath(repository, "deep/er/new"))), "loomixrepo4/deep/er/new");
  EXPECT_EQ(MUST(ReadFile(JoinPath(repository, "kept"))), "loomixrepo4/kept");
  EXPECT_EQ(MUST(Stat(JoinPath(repository, "kept"))).mode, 0600);
  EXPECT_THAT(ListFilesBelow(repository),
              testing::UnorderedElementsAre(JoinPath(repository, "deep/er/new"),
                                            JoinPath(repository, "kept")));

  // Links already in the repository lead nowhere: neither a folder's nor a file's is followed.
  ASSERT_OK(MakeFolders(At("outside")));
  ASSERT_OK(WriteFile(At("victim.txt"), "victim"));
  ASSERT_EQ(::symlink(At("outside").c_str(), JoinPath(repository, "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(At("victim.txt").c_str(), JoinPath(repository, "filelink").c_str()), 0);
  for (const std::string name : {"loomixrepo4/dirlink/planted.txt", "loomixrepo4/filelink"}) {
    EXPECT_TRUE(
        RestoreRepositoryFiles(ForeignArchive({"loomixrepo4/a", name}), repository, 1 << 20, failed)
            .Is(kErrOutsideFolder))
        << name;
    EXPECT_EQ(failed, name);
  }
  EXPECT_THAT(ListFilesBelow(At("outside")), testing::IsEmpty());
  EXPECT_EQ(MUST(ReadFile(At("victim.txt"))), "victim");

  // The upload may be replaced after its names were checked, in a backup folder that the hub
  // account writes: the unpacking alone still writes nothing outside the repository.
  for (const std::string name :
       {"loomixrepo4/../escaped", "loomixrepo4/a/../../escaped", "../escaped", "/escaped"}) {
    EXPECT_TRUE(
        RestoreRepositoryFiles(ForeignArchive({"loomixrepo4/a", name}), repository, 1 << 20, failed)
            .Is(kErrOutsideFolder))
        << name;
  }
  EXPECT_THAT(ListFilesBelow(At("home")), testing::Each(testing::StartsWith(repository + "/")));
}

TEST_F(BackupArchiveTest, ARestoreStaysWithinItsRoom) {
  const std::string repository = At("loomixrepo4");
  ASSERT_OK(MakeFolders(repository));
  // Ten megabytes of zeros, deflated to some ten kilobytes.
  const std::string bomb = At("bomb.zip");
  Python(bomb, "w",
         "zip.compression = ZIP_DEFLATED\n"
         " zip.writestr('loomixrepo4/small', 'x')\n"
         " with zip.open('loomixrepo4/bomb.bin', 'w') as out:\n"
         "  for _ in range(10): out.write(bytes(1 << 20))\n"
         " zip.writestr('loomixrepo4/.checksum', hashlib.md5(b'loomixrepo4/smallloomixrepo4/"
         "bomb.bin').hexdigest())");
  ASSERT_LT(MUST(Stat(bomb)).size, 100'000u);
  std::string failed;
  // The archive's own table tells that it will not fit: nothing is written.
  EXPECT_TRUE(RestoreRepositoryFiles(bomb, repository, 1 << 20, failed).Is(kErrTooLarge));
  EXPECT_THAT(ListFilesBelow(repository), testing::IsEmpty());

  // A table that lies is caught as the files are written, and the one under way is removed.
  std::string bytes = MUST(ReadFile(bomb));
  const std::string stated("\x00\x00\xa0\x00", 4);
  int lies = 0;
  for (size_t at = bytes.find(stated); at != std::string::npos; at = bytes.find(stated, at + 4)) {
    bytes.replace(at, 4, std::string("\x10\x00\x00\x00", 4));
    ++lies;
  }
  ASSERT_GT(lies, 0);
  ASSERT_OK(WriteFile(bomb, bytes));
  EXPECT_TRUE(RestoreRepositoryFiles(bomb, repository, 1 << 20, failed).Is(kErrTooLarge));
  EXPECT_EQ(failed, "loomixrepo4/bomb.bin");
  EXPECT_THAT(ListFilesBelow(repository), testing::ElementsAre(JoinPath(repository, "small")));
}

}  // namespace
}  // namespace velmor::admin
