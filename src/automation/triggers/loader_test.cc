/*
 * Checks what becomes of trigger files, good and bad, through a running manager. Apart from the
 * parsing of active times, which is called directly, a test lays files in the data folder, starts
 * a manager on them, then reads the log for what was refused and uses Fires() for what still
 * works. Files go in before Start(), because Manager::Start() loads them before it returns; a
 * later change needs ReloadAll() or another start. A bad file fails neither a start nor a reload,
 * so the log is where its failure shows.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "automation/triggers/manager_testing.h"
#include "base/environment_testing.h"
#include "base/file.h"
#include "platform/installation/paths.h"
#include "platform/storage/storage.h"

namespace velmor::triggers {
namespace {

using installation::DataPath;
using testing::Contains;
using testing::HasSubstr;

using LoaderTest = ManagerFixture;

// Minutes above 59 carry into the hour and hours wrap at 24: "10:75" is 11:15, and
// 9223372036854775807, the largest int64, leaves 7 when divided by 24. A third part or a space is
// refused instead.
TEST(ActiveTimeTest, RollsOverWhatIsTooLarge) {
  const std::pair<std::string_view, std::optional<TimeOfDay>> cases[] = {
      {"8:30", 8h + 30min},          {"+24:00", 0h},          {"10:75", 11h + 15min},
      {"9223372036854775807:0", 7h}, {"1:2:3", std::nullopt}, {"1: 2", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ToOptional(ParseActiveTime(text)), expected) << text;
  }
}

TEST_F(LoaderTest, NamesTheFirstFaultOfAFile) {
  // This body is valid YAML, which an event trigger may be written in, but a calendar must be
  // JSON.
  WriteData("kindrel/triggers/calendars/text.json", "businessDays: []");
  WriteData("kindrel/triggers/calendars/empty.json", "{}");
  // A year without months passes; the fault is the second month of 2024, a number where a list of
  // days belongs.
  WriteData("kindrel/triggers/calendars/month.json",
            R"({"businessDays":[{"year":2000},{"year":2024,"months":[[1],3]}]})");
  // A valid calendar, at the very place that "../../outside" reaches from the calendars folder.
  // The case below can therefore fail only because an id may not lead out of that folder.
  WriteData("kindrel/outside.json", R"({"businessDays":[]})");
  Start();

  // Each case holds the members given to the trigger and the start of the message expected. The
  // first shows that a missing Name is reported even for a trigger that is switched off.
  const std::pair<std::string, std::string> cases[] = {
      {R"("Name":null,"Enable":false)", "no Name"},
      {R"("Action":null)", "no Action"},
      {R"("ActiveTimeTimezone":"Mars")", R"(failed to load timezone "Mars": )"},
      {R"("CalendarId":"missing")", "failed to load calendar: failed to read: "},
      {R"("CalendarId":"../../outside")", "failed to load calendar: failed to read: "},
      {R"("CalendarId":"text")", "failed to load calendar: failed to unmarshal: "},
      {R"("CalendarId":"empty")", "failed to load calendar: failed to parse: no businessDays"},
      {R"("CalendarId":"month")", "failed to load calendar: failed to parse: invalid month"},
      {R"("ActiveTimeEnable":"true")", "no ActiveTimeStart"},
      {R"("ActiveTimeEnable":1,"ActiveTimeStart":7)",
       "invalid ActiveTimeStart: invalid activeTime"},
      {R"("ActiveTimeEnable":1,"ActiveTimeStart":"1:0","ActiveTimeEnd":"-1:00")",
       "invalid ActiveTimeEnd: invalid activeTime hour: "},
      {R"("ConditionType":"or")", R"(invalid ConditionType: "or")"},
      {R"("Conditions":[],"KeyCondition":"x")", "no KeyCondition and Condtions"},
      {R"("Conditions":[1])", "invalid Conditions"},
      {R"("KeyCondition":{"LayerId":""})", "no LayerId"},
      {R"("Conditions":[{"LayerId":1}])", "no Comparator"},
  };
  for (const auto& [members, message] : cases) {
    WriteTrigger("events", members);
    // The log keeps the lines of earlier cases, and some cases expect the same text, such as
    // "missing" and "../../outside". Only the difference across one reload shows that this file
    // was reported, and exactly once.
    const int before = CountInLog(R"(t.json": )" + message);
    ASSERT_OK(manager_->ReloadAll());
    EXPECT_EQ(CountInLog(R"(t.json": )" + message), before + 1) << members;
  }
}

// Of the events, the YAML file loads, off.json is disabled, and broken.json and the directory
// folder.json fail; notes.txt is not counted at all. Both timers fail, one for a schedule of five
// fields, the other for a negative interval without a schedule.
TEST_F(LoaderTest, LoadsWhatItCanAndCountsTheRest) {
  WriteData("kindrel/triggers/events/yaml.json", "Name: y\nAction: a\nKeyCondition: " + IsOne("A"));
  WriteData("kindrel/triggers/events/off.json", R"({"Name":"","Enable":false})");
  WriteData("kindrel/triggers/events/broken.json", "{");
  WriteData("kindrel/triggers/events/folder.json/x", "");
  WriteData("kindrel/triggers/events/notes.txt", "");
  WriteData("kindrel/triggers/timers/five.json",
            R"({"Name":"","Action":"","Schedule":"* * * * *"})");
  WriteTrigger("timers", R"("Interval":-1)");
  Start();

  for (const char* part :
       {"INFO loaded triggers from *global*", "INFO  events loaded: 1, failed: 2, disabled: 1",
        "INFO  timers loaded: 0, failed: 2, disabled: 0", "WARN failed to unmarshal",
        "ERROR failed to read", "ERROR failed to add schedule: ", "no Schedule or Interval"}) {
    EXPECT_THAT(log_.Lines(), Contains(HasSubstr(part)));
  }
  EXPECT_TRUE(Fires({}));
}

// A condition on an identifier or a counter compares with the number that the file holds, whether
// it is written in JSON or in YAML, and not with the double nearest to it.
TEST_F(LoaderTest, AWholeNumberOfAConditionKeepsEveryDigit) {
  // The value is 2^53 + 1. Doubles of that size lie 2 apart, so a detour through double would make
  // it 9007199254740992, and the reading that must not fire below would.
  const std::string condition =
      R"({"LayerId":"A","Comparator":"int","int":{"Type":"Equal","Value":9007199254740993}})";
  for (const std::string& file :
       {fmt::format(R"({{"Name":"t","Action":"act","KeyCondition":{}}})", condition),
        "Name: t\nAction: act\nKeyCondition: " + condition}) {
    WriteData("kindrel/triggers/events/t.json", file);
    Start();
    EXPECT_TRUE(Fires({.data = "9007199254740993"})) << file;
    EXPECT_FALSE(Fires({.data = "9007199254740992"})) << file;
  }
}

TEST_F(LoaderTest, AFileLargerThanTheControlManagerStoresIsNotReadWhole) {
  WriteData("kindrel/triggers/events/huge.json", "");
  WriteData("kindrel/triggers/calendars/huge.json", "");
  for (const char* name :
       {"kindrel/triggers/events/huge.json", "kindrel/triggers/calendars/huge.json"}) {
    File file = MUST(File::Append(DataPath(name)));
    // Lengthens the empty file to 1 GiB without writing data, so the test stays quick and, where
    // the file system keeps holes, takes hardly any disk space.
    ASSERT_OK(file.Truncate(uint64_t{1} << 30));
    ASSERT_OK(file.Close());
  }
  // The calendar's failure is reported through a trigger that names it, hence this otherwise valid
  // timer.
  WriteTrigger("timers", R"("Schedule":"@daily","CalendarId":"huge")");
  Start();

  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("huge.json: too large")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("failed to load calendar: failed to read: ")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("events loaded: 0, failed: 1, disabled: 0")));
}

TEST_F(LoaderTest, APipeOrALinkAmongTheFilesIsNoTrigger) {
  // The control manager writes these folders; whatever it leaves there must not hold up a reload.
  ASSERT_OK(MakeTriggerFolders(installation::TriggerSourceFolder()));
  // Opening a pipe to read blocks until someone opens it to write. A reload stuck there would keep
  // its turn, and readings and reloads behind it would wait too. mkfifo() makes no parent folders,
  // so they are made first.
  for (const char* name : {"kindrel/triggers/events/pipe.json", "kindrel/triggers/timers/pipe.json",
                           "kindrel/triggers/calendars/pipe.json"}) {
    ASSERT_EQ(mkfifo(DataPath(name).c_str(), 0600), 0) << name;
  }
  WriteData("kindrel/triggers/outside.json",
            R"({"Name":"o","Action":"o","KeyCondition":)" + IsOne("A") + "}");
  // The target is relative to the link's own folder and names a complete trigger, so being a link
  // is all that can make this file fail.
  ASSERT_EQ(symlink("../outside.json", DataPath("kindrel/triggers/events/link.json").c_str()), 0);
  WriteTrigger("timers", R"("Schedule":"@daily","CalendarId":"pipe")");
  Start();

  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("pipe.json: not a regular file")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("failed to load calendar: failed to read: ")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("events loaded: 0, failed: 2, disabled: 0")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("timers loaded: 0, failed: 2, disabled: 0")));
}

// Tokyo is nine hours ahead of UTC, so 15:00 UTC on 30 December is midnight, the start of the
// 31st. Both days are listed, but the 30th lies before the calendar's first day. Were the empty
// zone taken as UTC, the second reading would still fall on the 30th and not fire.
TEST_F(LoaderTest, AnEmptyZoneIsTheLocalOneAndACalendarBeginsYesterday) {
  const ScopedLocalZone tokyo("Asia/Tokyo");
  WriteData(
      "kindrel/triggers/calendars/c.json",
      R"({"businessDays":[{"year":2023,"months":[[],[],[],[],[],[],[],[],[],[],[],[30,31]]}]})");
  WriteTrigger("events",
               R"("ActiveTimeTimezone":"","CalendarId":"c","KeyCondition":)" + IsOne("A"));
  Start();

  EXPECT_FALSE(Fires({.timestamp = "2023-12-30T14:59:59Z"}));
  EXPECT_TRUE(Fires({.timestamp = "2023-12-30T15:00:00Z"}));
}

TEST_F(LoaderTest, ACalendarDayThatItsMonthLacksIsNoOtherDay) {
  // Each would be read as a day of another month: 1 February, 31 January, 1 January 2025.
  std::string months = R"([[101],[-69],[30])";
  // Adds 97 empty months to the first three, which puts the final [1] in month 101. Summed as year
  // * 10000 + month * 100 + day, that gives 20240000 + 10100 + 1 = 20250101, a real date; likewise
  // 101 in January gives 20240201 and -69 in February 20240131.
  for (int month = 4; month <= 100; ++month) months += ",[]";
  WriteData("kindrel/triggers/calendars/c.json",
            R"({"businessDays":[{"year":2024,"months":)" + months + ",[1]]}]}");
  WriteTrigger("events",
               R"("ActiveTimeTimezone":"UTC","CalendarId":"c","KeyCondition":)" + IsOne("A"));
  Start();

  // The valid day still counts, so the faulty days are dropped one by one and do not cost the
  // whole calendar.
  EXPECT_TRUE(Fires({.timestamp = "2024-03-30T12:00:00Z"}));
  for (const char* day : {"2024-02-01", "2024-01-31", "2025-01-01"}) {
    EXPECT_FALSE(Fires({.timestamp = fmt::format("{}T12:00:00Z", day)})) << day;
  }
}

TEST_F(LoaderTest, AppsHaveTheirOwnActionsAndCalendarsAndOutliveABrokenLink) {
  WriteData("apps/shop.app/till.app/triggers/calendars/open.json",
            R"({"businessDays":[{"year":2024,"months":[[1]]}]})");
  WriteData(
      "apps/shop.app/till.app/triggers/events/t.json",
      R"({"Name":"t","Action":"ring","CalendarId":"open","ActiveTimeTimezone":"UTC","KeyCondition":)" +
          IsOne("A") + "}");
  // A link to nothing among the apps is logged, and the apps beside it still load.
  ASSERT_EQ(symlink("nowhere", DataPath("apps/broken.app").c_str()), 0);
  Start();

  EXPECT_TRUE(log_.Has("ERROR failed to examine app: "));
  EXPECT_TRUE(log_.Has("INFO no found triggers in shop"));
  EXPECT_TRUE(Fires({}));
  // The action request may arrive after the reading is settled, so its count is polled. The
  // assertion also keeps the next line from indexing an empty list.
  ASSERT_TRUE(Eventually([&] { return actions_.Count() == 1; }));
  // The app's path, without the ".app" endings, is put before the action's name.
  EXPECT_EQ(actions_.Requests()[0].action, "shop/till/ring");
}

TEST_F(LoaderTest, TheLegacyStoreIsConvertedOnceAndResumedAfterAFailure) {
  const std::string database = DataPath("kindrel/db/triggers.db");
  const std::string trigger = R"({"Name":"old","Action":"a","KeyCondition":)" + IsOne("A") + "}";
  ASSERT_OK(MUST(storage::Open("sqlite3(Events)/" + database))->Create("e", trigger));
  ASSERT_OK(MUST(storage::Open("sqlite3(Calendars)/" + database))->Create("c", "{}"));
  // Occupies the name that the stored calendar "c" is to be converted to, so creating it fails.
  WriteData("kindrel/triggers/calendars/c.json", "another body");

  Start();
  EXPECT_TRUE(log_.Has("ERROR failed to convert trigger calendars: create: "));
  // The database keeps its name after a failure, which lets the next start try again.
  EXPECT_TRUE(FileExists(database));

  ASSERT_OK(Remove(DataPath("kindrel/triggers/calendars/c.json")));
  Start();
  EXPECT_TRUE(log_.Has("INFO converted old trigger db: "));
  // The rename marks the conversion as done and keeps the old data.
  EXPECT_TRUE(FileExists(database + ".converted") && !FileExists(database));
  EXPECT_EQ(MUST(ReadFile(DataPath("kindrel/triggers/calendars/c.json"))), "{}");
  // Conversion comes before loading in Manager::Start(), so the converted trigger works without a
  // further reload.
  EXPECT_TRUE(Fires({}));
}

}  // namespace
}  // namespace velmor::triggers
