/*
 * Exercises the admin store's records: the settings file, hub properties, file paths, business
 * calendars, and file and chart rows. The settings tests load a record from a temporary folder and
 * read the written JSON back, so that they see the file as well as the object. The hub and path
 * tests work on values in memory, without a disk or a database. The calendar and stored-change
 * tests open a SQLite file of their own and make the tables first, since the inserts need them.
 * The tests share no state but a constant salt and can run in any order.
 */
#include <gmock/gmock.h>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/file.h"
#include "services/admin/store/calendars.h"
#include "services/admin/store/charts.h"
#include "services/admin/store/files.h"
#include "services/admin/store/managed_hubs.h"
#include "services/admin/store/settings_record.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// Goes into both the writing and the reading of a hub's secrets below, so that a round trip uses
// one salt.
constexpr std::string_view kSalt = "abcdefghijkl";

TEST(SettingsRecordTest, IsMadeOnceAndWrittenForItsOwnerAlone) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // The callback receives the password and answers for the host. An OK status lets Load() write
  // the file; the next test answers with an error and finds none.
  SettingsRecord record(folder.Path(), "tandemfox", [](std::string_view) { return Status(); });
  ASSERT_OK(record.Load());

  const Value file = MUST(json::Decode<Value>(MUST(ReadFile(record.Path()))));
  EXPECT_EQ(*file["username"].IfText(), "velmor");
  // The file keeps the raw 32-byte digest in Base64, while UpdatePasswordIf() further down hands
  // out the same digest as 64 hexadecimal digits.
  EXPECT_EQ(MUST(DecodeBase64(*file["password"].IfText())),
            crypto::Digest(crypto::Hash::kSha256, "tandemfox"));
  EXPECT_EQ(MUST(DecodeBase64(*file["sessionSecret"].IfText())).size(), 32u);
  // Compared as text, not decoded, which also fixes the order of the two keys, the missing spaces
  // and the ports as bare numbers.
  EXPECT_THAT(MUST(ReadFile(record.Path())),
              testing::HasSubstr(R"("httpPort":80,"httpsPort":443)"));
  // With no interval set, the key is left out of the file; a null or a zero in its place would
  // fail here.
  EXPECT_EQ(file.Find("cosdInterval"), nullptr);
  EXPECT_TRUE(file["acmeDomain"].IsNull());
  // The mask drops the file type from the mode and leaves the permission bits: 0600 lets the owner
  // read and write and gives others nothing.
  EXPECT_EQ(MUST(Stat(record.Path())).mode & 0777, 0600u);

  const std::string expected = crypto::HexDigest(crypto::Hash::kSha256, "tandemfox");
  // The digest is replaced in place. One of full length becomes that of the loaded password, and
  // an empty one stays empty.
  std::string digest(64, '0');
  record.UpdatePasswordIf(digest);
  EXPECT_EQ(digest, expected);
  std::string none;
  record.UpdatePasswordIf(none);
  EXPECT_EQ(none, "");

  // An empty domain and a zero time are written as null, not as an empty text or a date in the
  // first year. The file is read again because the setter saves it.
  ASSERT_OK(record.SetCoordCertInfo("", Time()));
  const Value saved = MUST(json::Decode<Value>(MUST(ReadFile(record.Path()))));
  EXPECT_TRUE(saved["acmeDomain"].IsNull());
  EXPECT_TRUE(saved["acmeExpiry"].IsNull());
}

TEST(SettingsRecordTest, AHostThatRefusesThePasswordLeavesTheDigestsAlone) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  SettingsRecord record(folder.Path(), "tandemfox",
                        [](std::string_view) { return Status(Error("no such account")); });
  // Load() itself succeeds although the callback fails; the refusal shows only in the file that
  // isn't there.
  ASSERT_OK(record.Load());
  EXPECT_FALSE(FileExists(record.Path()));  // Only in memory, until a start can set it.
  std::string digest = crypto::HexDigest(crypto::Hash::kSha256, "tandemfox");
  const std::string kept = digest;
  record.UpdatePasswordIf(digest);
  EXPECT_EQ(digest, kept);  // The default password stays in force.
}

TEST(SettingsRecordTest, KeepsPortsOfZeroInTheFileAndReadsTheLegacyAccount) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // Written before the record is made, so that Load() meets an existing file with a port of zero,
  // a key it doesn't know and the legacy account.
  ASSERT_OK(WriteFile(folder.Path("resolan.dat"),
                      R"({"httpPort":0,"httpsPort":8443,"velmorUser":"u",)"
                      R"("velmorPassword":"AAECAwQFBgcICQoLDA0ODxAREhM=","unknown":1})"));
  SettingsRecord record(folder.Path(), "x", [](std::string_view) { return Status(); });
  ASSERT_OK(record.Load());
  // A zero port reads as the default 80, while the file goes on saying 0; a port that is set, such
  // as 8443, is read as it stands.
  EXPECT_EQ(record.Fields().http_port, 80);
  EXPECT_EQ(record.Fields().https_port, 8443);
  EXPECT_THAT(MUST(ReadFile(record.Path())), testing::HasSubstr(R"("httpPort":0)"));
  // The user comes back even when the password can't be read, so a caller has to look at `ok`
  // before using the account.
  const LegacyCloudAccount account = record.GetVelmorComAccount();
  EXPECT_EQ(account.user, "u");
  EXPECT_FALSE(account.ok);  // 20 bytes are no whole blocks.
}

// Each call makes a new record under org-1, so a test may alter its own, as the one that clears
// `org_id` does, without touching another.
Vss HubRecord() {
  Vss vss = Vss::Make("hub", "org-1", "owner");
  return vss;
}

TEST(ManagedHubTest, EncryptsTheLedgerCredentialAndTheKeyStore) {
  const Vss vss = HubRecord();
  VssProperty property;
  ASSERT_TRUE(vss.SetBlockchainCredential(property, "abcde", kSalt));
  // Five characters are filled up to one cipher block of 16 bytes, and Base64 writes 16 bytes as
  // 24 characters: six groups of four, the last one padded.
  EXPECT_EQ(property.Map()["blockchainCredential"].size(), 24u);
  EXPECT_EQ(vss.BlockchainCredential(property, kSalt), "abcde");

  ASSERT_TRUE(vss.SetBlockchainCredential(property, std::string(16, 'x'), kSalt));
  // A text of exactly 16 bytes stays one block. Padding in the PKCS #7 way would add a second
  // block and give 32 bytes here.
  EXPECT_EQ(MUST(DecodeBase64(property.Map()["blockchainCredential"])).size(), 16u);

  // Without an organization the setter returns false and leaves the property as it was: the 16
  // characters stored before are still read back.
  Vss orphan = HubRecord();
  orphan.org_id.clear();
  EXPECT_FALSE(orphan.SetBlockchainCredential(property, "new", kSalt));
  EXPECT_EQ(vss.BlockchainCredential(property, kSalt), std::string(16, 'x'));
  // No value removes the key from the map, rather than leaving an empty text under it.
  ASSERT_TRUE(vss.SetBlockchainCredential(property, std::nullopt, kSalt));
  EXPECT_FALSE(property.Map().contains("blockchainCredential"));

  Vss keyed = HubRecord();
  keyed.SetKeyPair(HubKeyPair{"PEM", "pkcs12-base64", "ab12"}, kSalt);
  EXPECT_EQ(keyed.GetKeyPair(kSalt)->pkcs12, "pkcs12-base64");
  // A pair whose last field is empty drops the stored private part and doesn't bring in its own
  // public key: "PEM" stays and "OTHER" is ignored.
  keyed.SetKeyPair(HubKeyPair{"OTHER", "p", ""}, kSalt);
  EXPECT_EQ(keyed.public_key, "PEM");  // Only the private key goes.
  EXPECT_EQ(keyed.GetKeyPair(kSalt), std::nullopt);
}

TEST(ManagedHubTest, ReadsFlagsAndStatusOfTheProperties) {
  Vss vss = HubRecord();
  VssProperty property;
  // Flags are kept as texts, and only certain spellings count as true: "T" does, "yes" doesn't.
  property.Map()["useClientCert"] = "yes";
  property.Map()["accessibleAllUsers"] = "T";
  // A status that doesn't parse reads as none instead of failing, and the next SetServerStatus()
  // simply replaces it.
  property.Map()["status"] = "not json";
  EXPECT_FALSE(property.ClientCertificateEnabled());
  EXPECT_TRUE(property.AccessibleAllUsers());
  EXPECT_EQ(property.ServerStatus(), std::nullopt);
  ASSERT_TRUE(property.SetServerStatus(coordinator::VssStatus{.system_uptime = 5}));
  vss.PutProperty(property);
  EXPECT_EQ(vss.GetProperty().ServerStatus()->system_uptime, 5u);

  // An empty list has to come back empty, not as a list of one empty name.
  vss.SetAccessibleUsers({});
  EXPECT_TRUE(vss.GetAccessibleUsers().empty());
  vss.SetAccessibleUsers({"a", "b"});
  EXPECT_EQ(vss.GetAccessibleUsers(), (std::vector<std::string>{"a", "b"}));
}

TEST(FilesTest, MapsRecordsAndDownloadPathsInsideTheirFolders) {
  const FileFolders folders{.files = "/f", .models = "/m", .feedback = "/b", .kiosk = "/k"};
  const FileUser owner{.user_id = "u1", .username = "ann", .org_id = "o1"};
  const FileUser other{.user_id = "u2", .username = "bob", .org_id = "o1"};

  // Only the last dot starts the extension, so report.final.pdf gives .pdf. In dir.old/readme the
  // dot belongs to a folder and gives none.
  EXPECT_EQ(FileInfo::Make(FileType::kUser, owner, "docs/../a//b/", "report.final.pdf").ext,
            ".pdf");
  EXPECT_EQ(FileInfo::Make(FileType::kUser, owner, "", "archive").ext, "");
  EXPECT_EQ(FileInfo::Make(FileType::kUser, owner, "", "dir.old/readme").ext, "");
  // The folder is normalized when the record is made: `..` takes docs away, the double slash
  // becomes one, the closing slash goes and a leading one is added.
  EXPECT_EQ(FileInfo::Make(FileType::kUser, owner, "docs/../a//b/", "x").folder, "/a/b");
  EXPECT_EQ(NormalizeFilepath(""), "/");

  const FileInfo own = FileInfo::Make(FileType::kUser, owner, "/", "a.txt");
  const FileInfo shared = FileInfo::Make(FileType::kOrganization, owner, "/", "a.txt");
  EXPECT_TRUE(own.Accesible(owner));
  EXPECT_FALSE(own.Accesible(other));
  EXPECT_TRUE(shared.Accesible(other));
  // On disk a user's file goes by owner and uuid; of its name only the extension remains, so two
  // files called a.txt don't collide.
  EXPECT_EQ(own.LocalPath(folders), "/f/u1/" + own.uuid + ".txt");

  // Feedback is stored under its own filename, unlike a user's file, so the name itself must stay
  // within the folder. An empty path means that there is no place for it.
  FileInfo feedback = FileInfo::Make(FileType::kFeedback, owner, "", "../../etc/passwd");
  EXPECT_EQ(feedback.LocalPath(folders), "");
  feedback.filename = "note.txt";
  EXPECT_EQ(feedback.LocalPath(folders), "/b/ann/note.txt");
  // A name or a folder that would reach another user's folder has no place either.
  const struct {
    // A `..` in the filename is resolved while it stays in the folder: sub/../notes.txt ends as
    // /b/u1/notes.txt. The folder u1/../u2 is refused although it would still end below /b, and
    // the filename `.` names no file.
    std::string folder;
    std::string filename;
    std::string local;
  } feedback_cases[] = {{"u1", "../u2/notes.txt", ""},
                        {"u1", "sub/../notes.txt", "/b/u1/notes.txt"},
                        {"u1/../u2", "notes.txt", ""},
                        {"..", "u2/notes.txt", ""},
                        {"u1", ".", ""}};
  for (const auto& [folder, filename, local] : feedback_cases) {
    feedback.folder = folder;
    feedback.filename = filename;
    EXPECT_EQ(feedback.LocalPath(folders), local) << folder << " " << filename;
  }
  FileInfo climbing = own;
  // The owner's identifier is a part of the path as well, so it is held to the same rule as names
  // and folders.
  climbing.owner_id = "x/../u2";
  EXPECT_EQ(climbing.LocalPath(folders), "");

  EXPECT_EQ(ModelLocalPath(folders, "model/../../etc/passwd"), "");
  EXPECT_EQ(ModelLocalPath(folders, "model/x/pack.zip"), "/m/x/pack.zip");
  // A kiosk picture is named after its organization: a user of o1 reaches o1.png and not o2.png.
  EXPECT_TRUE(IsKioskAccessible(folders, owner, "kiosk/o1.png"));
  EXPECT_FALSE(IsKioskAccessible(folders, owner, "kiosk/o2.png"));
  EXPECT_EQ(KioskLocalPath(folders, "kiosk/o1.png"), "/k/o1.png");
}

TEST(CalendarTest, TheLatestChangeCountsDeletions) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(OpenSqliteDatabase(folder.Path("c.db")));
  ASSERT_OK(EnsureTable(database, BizCalTable()));
  // An empty table answers with no time at all, which callers can tell from a very old change.
  EXPECT_EQ(MUST(GetBizCalLastUpdated(database)), std::nullopt);

  const Time early = MUST(ParseRfc3339("2024-05-01T09:00:00Z"));
  const Time late = MUST(ParseRfc3339("2024-05-02T09:00:00Z"));
  BizCalModel live{.created_at = early, .updated_at = early};
  ASSERT_OK(
      live.SetBizCal({.name = "live", .business_days = {{.year = 2024, .months = {{1, 2}}}}}));
  // Its `updated_at` is the early time, so the late answer below can only come from `deleted_at`.
  BizCalModel gone{.created_at = early, .updated_at = early, .deleted_at = late};
  ASSERT_OK(gone.SetBizCal({.name = "gone"}));
  ASSERT_OK(Insert(database, kBizCalTable, live));
  ASSERT_OK(Insert(database, kBizCalTable, gone));
  EXPECT_EQ(MUST(GetBizCalLastUpdated(database)), late);

  // Rows stored under two offsets: the latest instant wins, whatever its text.
  BizCalModel tokyo{.uuid = "t", .created_at = late, .updated_at = late + std::chrono::hours(1)};
  // 10:00 UTC is stored as 19:00 at +09:00, and the other row as 11:00 UTC. Sorted as text, Tokyo
  // would win though it is an hour earlier.
  tokyo.updated_at = tokyo.updated_at.In(MUST(Zone::Load("Asia/Tokyo")));
  BizCalModel utc{.uuid = "u", .created_at = late, .updated_at = late + std::chrono::hours(2)};
  utc.updated_at = utc.updated_at.Utc();
  ASSERT_OK(Insert(database, kBizCalTable, tokyo));
  ASSERT_OK(Insert(database, kBizCalTable, utc));
  EXPECT_EQ(MUST(GetBizCalLastUpdated(database)), late + std::chrono::hours(2));

  // The second of the pair tells whether the stored calendar could be decoded, so it is checked
  // before the first is used. For a deleted calendar `updated_at` gives the time of deletion.
  const auto [calendar, decoded] = gone.GetBizCal();
  ASSERT_OK(decoded);
  EXPECT_TRUE(calendar.deleted);
  EXPECT_EQ(calendar.updated_at, "2024-05-02T09:00:00Z");
  EXPECT_EQ(live.GetBizCal().first.business_days.at(0).months.at(0).at(1), 2);

  // Announced so that texts sort as the instants do: two changes in one second, and an offset.
  const Time first = late + std::chrono::milliseconds(100);
  const Time second = late + std::chrono::milliseconds(900);
  // The nine digits are written out, trailing zeros included. Trimmed, .1Z would sort after .15Z,
  // because Z comes after the digits.
  EXPECT_EQ(FormatCalendarChange(first), "2024-05-02T09:00:00.100000000Z");
  EXPECT_LT(FormatCalendarChange(first),
            FormatCalendarChange(second.In(MUST(Zone::Load("Asia/Tokyo")))));
}

TEST(StoredChangesTest, AChangeOfARecordThatWentMeanwhileFailsAndMakesNothingAgain) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database = MUST(OpenSqliteDatabase(folder.Path("c.db")));
  for (const TableDefinition& table : {FileInfoTable(), UserSensorChartTable()}) {
    ASSERT_OK(EnsureTable(database, table));
  }
  // The users' own table lies with the users; their identifiers are what a file's owner names.
  ASSERT_OK(database.Execute("CREATE TABLE users(user_id varchar(255) PRIMARY KEY)"));
  ASSERT_OK(database.Execute("INSERT INTO users(user_id) VALUES('kim')"));

  const FileInfo kept = FileInfo::Make(FileType::kUser, {.user_id = "kim"}, "/docs", "a.txt");
  const FileInfo orphan = FileInfo::Make(FileType::kUser, {.user_id = "lee"}, "/docs", "b.txt");
  ASSERT_OK(InsertFileOfOwner(database, kept));
  // An owner without a row in `users` is reported as not found; an insert that quietly stored
  // nothing would look like success.
  EXPECT_TRUE(InsertFileOfOwner(database, orphan).Is(kErrNotFound));
  ASSERT_OK(StoreFileSize(database, kept.uuid, 7, Time::Now()));
  ASSERT_OK(DeleteFilesOfOwner(database, "kim"));
  // The same call succeeded before the deletion. It now has to report the missing row, and the
  // count of zero shows that it didn't insert one.
  EXPECT_TRUE(StoreFileSize(database, kept.uuid, 7, Time::Now()).Is(kErrNotFound));
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM file_infos")), 0);

  UserSensorChart chart{.uuid = "c", .title = "first"};
  ASSERT_OK(Insert(database, kUserSensorChartTable, chart));
  chart.title = "changed";
  ASSERT_OK(SaveChart(database, chart));
  EXPECT_EQ(MUST(database.One<std::string>("SELECT title FROM user_sensor_charts")), "changed");
  ASSERT_OK(DeleteChart(database, "c"));
  // The chart is still whole in memory, so a save that inserts when no row matches would bring it
  // back; the count below rules that out.
  EXPECT_TRUE(SaveChart(database, chart).Is(kErrNotFound));
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM user_sensor_charts")), 0);
}

}  // namespace
}  // namespace velmor::admin
