/*
 * Runs AccessPointNames on a temporary modem folder set up for the country "Japan", and checks the
 * outcome both through its own reads and in the raw files. The fixture provides the preinstalled
 * folder but no list, so a test that needs one writes it first. The cases cover how names are
 * matched, what is refused, what a rewrite preserves, unreadable lists and changes from several
 * threads.
 */
#include "services/admin/network/access_point_names.h"

#include <gmock/gmock.h>

#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class AccessPointNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(JoinPath(places_.modem_folder, "APN", "Japan")));
    // The hub image's own APNs, as the modem tool names their files.
    ASSERT_OK(WriteFile(JoinPath(places_.modem_folder, "APN", "Japan", "sora.json"), "{}"));
    // An entry without the ".json" ending, which must not count as a preinstalled APN.
    ASSERT_OK(WriteFile(JoinPath(places_.modem_folder, "APN", "Japan", "notes.txt"), ""));
  }

  void WriteList(std::string_view text) { ASSERT_OK(WriteFile(list_, text)); }
  // A list that cannot be read compares as empty text.
  std::string List() const { return ReadFile(list_).value_or(""); }

  // Puts the mark into the same string as the name, so that one matcher checks order, spelling and
  // mark together.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const APN& apn : MUST(apns_.ParseAPNConfFile()).apns) {
      names.push_back(apn.name + (apn.IsPreinstalled() ? " (preinstalled)" : ""));
    }
    return names;
  }

  // Declared first because the paths below are built from it; it is also destroyed last, after the
  // object that uses the folder.
  const TemporaryFolder temporary_ = MUST(TemporaryFolder::Create());
  const NetworkPlaces places_{.modem_folder = temporary_.Path("eg25g"),
                              .custom_apn_folder = temporary_.Path("eg25g/customAPN")};
  const std::string list_ = JoinPath(places_.modem_folder, "eg25gctl.json");
  AccessPointNames apns_{places_, "Japan"};
};

TEST_F(AccessPointNamesTest, NamesAgreeWithoutBlanksAndInAnyCase) {
  EXPECT_EQ(APN::FilenameOf("My Carrier"), "MYCARRIER.json");
  WriteList(
      R"({"apn list":[)"
      R"({"apn name":"SORA","apn":"soracom.io","usrname":"sora","password":"sora","auth":"CHAP"},)"
      R"({"apn name":"My Carrier","apn":"old.example","usrname":"","password":"","auth":""},)"
      R"({"apn name":"Other","apn":"other.example","usrname":"","password":"","auth":""}]})");
  // "SORA" is marked because the folder's "sora.json" is normalised to "SORA.json".
  EXPECT_THAT(Names(), ElementsAre("SORA (preinstalled)", "My Carrier", "Other"));

  // "mycarrier" and "My Carrier" both become "MYCARRIER.json", so the second entry is replaced
  // where it stands and takes the new spelling.
  ASSERT_OK(apns_.UpdateLTEAPN({.name = "mycarrier", .host = "new.example", .password = "secret"}));
  EXPECT_THAT(Names(), ElementsAre("SORA (preinstalled)", "mycarrier", "Other"));
  const APN stored = *MUST(apns_.GetLTEAPN("MY CARRIER"));
  EXPECT_EQ(stored.host, "new.example");
  EXPECT_EQ(stored.password, "secret");
  // An ordinary APN has no value here rather than false, since reading the list only ever sets the
  // mark to true.
  EXPECT_EQ(stored.preinstalled, std::nullopt);
  EXPECT_EQ(MUST(ReadFile(JoinPath(places_.custom_apn_folder, "MYCARRIER.json"))),
            R"({"apn name":"mycarrier","apn":"new.example","usrname":"","password":"secret",)"
            R"("auth":""})");
  // The mask leaves only the permission bits of the mode.
  EXPECT_EQ(MUST(Stat(list_)).mode & 0777, 0644);
  EXPECT_EQ(MUST(apns_.GetLTEAPN("Nobody")), std::nullopt);

  // A new one goes last; its file never lies among the preinstalled ones.
  ASSERT_OK(apns_.UpdateLTEAPN({.name = "Fresh", .host = "fresh.example"}));
  EXPECT_THAT(Names(), ElementsAre("SORA (preinstalled)", "mycarrier", "Other", "Fresh"));
  // The country's folder is where preinstalled names are read from; a file there would make
  // "Fresh" unchangeable for the next object that reads it.
  EXPECT_FALSE(FileExists(JoinPath(places_.modem_folder, "APN", "Japan", "FRESH.json")));

  ASSERT_OK(apns_.DeleteLTEAPN("fresh"));
  EXPECT_THAT(Names(), ElementsAre("SORA (preinstalled)", "mycarrier", "Other"));
  EXPECT_FALSE(FileExists(JoinPath(places_.custom_apn_folder, "FRESH.json")));
  // The list loses the entry even when its own file is gone already.
  EXPECT_FALSE(apns_.DeleteLTEAPN("Other"));
  // "Other" came from the list's text and was never updated, so it had no file of its own:
  // removing that file fails, but only after the list was written.
  EXPECT_THAT(Names(), ElementsAre("SORA (preinstalled)", "mycarrier"));
}

TEST_F(AccessPointNamesTest, PreinstalledOnesAndUnknownNamesChangeNothing) {
  // Two kinds of preinstalled entry: "sora" has a file in the country's folder, while "Marked" is
  // known only by the mark in the list. "modem" is a member that APNConf does not decode.
  const std::string original =
      R"({"apn list":[{"apn name":"sora","apn":"soracom.io","usrname":"","password":"",)"
      R"("auth":""},{"apn name":"Marked","apn":"m","usrname":"","password":"","auth":"",)"
      R"("preinstalled":true}],"modem":{"band":3}})";
  WriteList(original);
  // "so ra" matches once its blank is removed, and "marked" matches once it is upper-cased.
  for (const std::string_view name : {"SORA", "so ra", "marked"}) {
    EXPECT_TRUE(apns_.UpdateLTEAPN({.name = std::string(name), .host = "x"})
                    .error()
                    .Is(kErrCannotModifyPreinstalledAPN))
        << name;
    EXPECT_TRUE(apns_.DeleteLTEAPN(name).error().Is(kErrCannotModifyPreinstalledAPN)) << name;
  }
  EXPECT_OK(apns_.DeleteLTEAPN("nobody"));
  // Compared as text, so even a rewrite that merely formatted the JSON differently would show.
  EXPECT_EQ(List(), original);

  // A name of the hub image's own that the list lacks is not taken either: once taken it could
  // never be changed or deleted again.
  ASSERT_OK(WriteFile(JoinPath(places_.modem_folder, "APN", "Japan", "rakuten.json"), "{}"));
  // A new object is needed: apns_ has already cached its preinstalled names and would not see
  // "rakuten.json".
  AccessPointNames fresh{places_, "Japan"};
  const Status taken = fresh.UpdateLTEAPN({.name = "Rakuten", .host = "x"});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(kErrCannotModifyPreinstalledAPN));
  EXPECT_EQ(List(), original);
  EXPECT_FALSE(FileExists(JoinPath(places_.custom_apn_folder, "RAKUTEN.json")));

  // What else the modem tool keeps in its file stays; the marks are never written.
  ASSERT_OK(apns_.UpdateLTEAPN({.name = "Added", .host = "a"}));
  // "apn list" is replaced where it stood, before "modem", and "Marked" is written back without
  // its mark.
  EXPECT_EQ(List(),
            R"({"apn list":[{"apn name":"sora","apn":"soracom.io","usrname":"","password":"",)"
            R"("auth":""},{"apn name":"Marked","apn":"m","usrname":"","password":"","auth":""},)"
            R"({"apn name":"Added","apn":"a","usrname":"","password":"","auth":""}],)"
            R"("modem":{"band":3}})");
}

TEST_F(AccessPointNamesTest, EntriesThatDifferInCaseAreAllReplaced) {
  WriteList(R"({"apn list":[{"apn name":"Carrier","apn":"a","usrname":"","password":"","auth":""},)"
            R"({"apn name":"CARRIER","apn":"b","usrname":"","password":"","auth":""}]})");
  ASSERT_OK(apns_.UpdateLTEAPN({.name = "carrier", .host = "c"}));
  const APNConf conf = MUST(apns_.ParseAPNConfFile());
  // Both entries are replaced and none is added, so the size stays 2; the assertion also protects
  // the indexing below.
  ASSERT_EQ(conf.apns.size(), 2);
  EXPECT_EQ(conf.apns[0].host, "c");
  EXPECT_EQ(conf.apns[1].host, "c");
}

TEST_F(AccessPointNamesTest, AListThatCannotBeReadFailsEveryOperation) {
  // The fixture wrote no list, so these two calls meet a missing file; the calls after them meet
  // one that cannot be decoded.
  EXPECT_FALSE(apns_.ParseAPNConfFile());
  EXPECT_FALSE(apns_.UpdateLTEAPN({.name = "x", .host = "y"}));
  WriteList("not json");
  EXPECT_FALSE(apns_.GetLTEAPN("x"));
  EXPECT_FALSE(apns_.DeleteLTEAPN("x"));
  EXPECT_EQ(List(), "not json");
}

TEST_F(AccessPointNamesTest, ChangesAtOnceAreAllKept) {
  WriteList(R"({"apn list":[]})");
  std::vector<std::jthread> callers;
  for (int caller = 0; caller < 12; ++caller) {
    // The number is captured by value because the loop goes on changing it while the threads run.
    callers.emplace_back([&, caller] {
      // Each request makes its own, as the routes do.
      AccessPointNames apns{places_, "Japan"};
      ASSERT_OK(apns.UpdateLTEAPN({.name = fmt::format("carrier{}", caller), .host = "h"}));
    });
  }
  // Destroying a std::jthread joins it, so every change has ended before the names are read.
  callers.clear();
  EXPECT_EQ(Names().size(), 12);

  // Each thread deletes an even carrier and rewrites the odd one after it, so deletions and
  // updates compete for one list. Of the 12 carriers, the 6 odd ones remain.
  for (int caller = 0; caller < 12; caller += 2) {
    callers.emplace_back([&, caller] {
      AccessPointNames apns{places_, "Japan"};
      ASSERT_OK(apns.DeleteLTEAPN(fmt::format("carrier{}", caller)));
      ASSERT_OK(apns.UpdateLTEAPN({.name = fmt::format("carrier{}", caller + 1), .host = "k"}));
    });
  }
  callers.clear();
  // The order is left open, because the first round appended the carriers in whatever order the
  // threads got their turns.
  EXPECT_THAT(Names(), UnorderedElementsAre("carrier1", "carrier3", "carrier5", "carrier7",
                                            "carrier9", "carrier11"));
}

}  // namespace
}  // namespace velmor::admin
