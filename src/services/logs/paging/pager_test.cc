/*
 * Tests the pager on log files written to a temporary folder, where a string describes a file with
 * one character for each line. List follows the next cursors as a client would and returns the
 * letters of each page, so an expectation shows both the order of the entries and where the pages
 * were cut. The last test covers the cursor's JSON and its token.
 */
#include "services/logs/paging/pager.h"

#include <algorithm>

#include "base/file.h"
#include "base/text.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::logs {
namespace {

using Pages = std::vector<std::string>;

class PagerTest : public testing::Test {
 protected:
  // One line for each character: a letter is an entry, "-" one that the filter rejects, "?" a line
  // that is no entry and " " an empty line.
  void Store(std::string_view name, std::string_view lines) const {
    std::string content;
    for (const char c : lines) {
      // The priority in front is what makes a line an entry: "a" is stored as "<14>a", while "?"
      // is stored bare.
      content += c == ' ' ? "\n" : fmt::format("{}{}\n", c == '?' ? "" : "<14>", c);
    }
    ASSERT_OK(WriteFile(folder_.Path(name), content));
  }

  LogFilePage GetPage(Order order, uint32_t size, const std::optional<LogPageCursor>& start,
                      Duration search_time = Pattern::kLongestSearch) const {
    // Each call scans the folder again and builds a new pager, so a test can change the files
    // between two pages.
    const LogFilePager pager(
        MUST(LogFolder(folder_.Path()).SelectSorted({}, order)), order,
        [](const SyslogMessage& entry) { return entry.message != "-"; }, search_time);
    return MUST(pager.GetPage({}, start, size));
  }

  // The letters of each page from `position` to the end.
  Pages List(Order order, uint32_t size, std::optional<LogPageCursor> position = {},
             Duration search_time = Pattern::kLongestSearch) const {
    Pages pages;
    // Even an empty listing gives one page, shown as "". The cap of 100 pages keeps a cursor that
    // never ends from hanging the test.
    do {
      const LogFilePage page = GetPage(order, size, position, search_time);
      pages.emplace_back();
      for (const SyslogMessage& entry : page.items) pages.back() += *entry.message;
      position = page.next_cursor ? std::optional(page.next_cursor->cursor) : std::nullopt;
    } while (position && pages.size() < 100);
    return pages;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(PagerTest, GivesEveryEntryOnceWhateverTheSize) {
  Store("a_00010101.log", " a-b ");
  Store("a_20240307.log", "?c  d--e");
  Store("a_20240307_2.log", "");
  Store("a_20240307_9.log", "fg-");
  // Rollover 10 has to follow 9 as a number; sorted as text it would come before 2.
  Store("a_20240307_10.log", "-hi?j");
  Store("a_99991231.log", "k");

  // There are 11 entries, so 11 is the size that the whole listing fills exactly.
  for (const uint32_t size : {1U, 2U, 3U, 4U, 5U, 11U, UINT32_MAX}) {
    EXPECT_EQ(Join(List(Order::kAsc, size), ""), "abcdefghijk") << size;
    EXPECT_EQ(Join(List(Order::kDesc, size), ""), "kjihgfedcba") << size;
  }
  EXPECT_EQ(List(Order::kAsc, 5), Pages({"abcde", "fghij", "k"}));
  EXPECT_EQ(List(Order::kAsc, 0), Pages({""}));
}

TEST_F(PagerTest, PageThatFillsOnTheLastLineCanFollowTheFile) {
  Store("a_20240307.log", "a-b");
  const LogPageCursor next = GetPage(Order::kAsc, 2, {}).next_cursor.value().cursor;
  EXPECT_EQ(next, (LogPageCursor{"a", {2024, 3, 7}, 0, 3, 2}));
  EXPECT_EQ(List(Order::kAsc, 2, next), Pages({""}));

  // The file has grown by one line, and the same cursor now finds it.
  Store("a_20240307.log", "a-bc");
  EXPECT_EQ(List(Order::kAsc, 2, next), Pages({"c"}));
}

TEST_F(PagerTest, BudgetEndsAPageOnlyBetweenFiles) {
  // With 12,001 lines this file exceeds the budget of 10,000, yet it is read through to its "a";
  // only the step to the second file is put off to the next page.
  Store("a_20240307.log", std::string(12'000, '-') + "a");
  Store("a_20240308.log", "b");
  EXPECT_EQ(List(Order::kAsc, 5), Pages({"a", "b"}));
}

TEST_F(PagerTest, PageThatHasSearchedForItsTimeEndsWhereItIs) {
  Store("a_20240307.log", "a--b");
  Store("a_20240308.log", "-c");
  // Without any time, each page reads one line, or a line of each file that it finishes.
  EXPECT_EQ(List(Order::kAsc, 5, {}, 0s), Pages({"a", "", "", "b", "", "c", ""}));
  // Newest first, the page that reads a file's last remaining line also finishes that file. So "-"
  // and "b" share the second page, and no empty page closes the listing.
  EXPECT_EQ(List(Order::kDesc, 5, {}, 0s), Pages({"c", "b", "", "", "a"}));
}

TEST_F(PagerTest, StalePositionsComeToAnEnd) {
  Store("a_20240305.log", "ab");
  Store("a_20240307.log", std::string(12'000, '-'));
  // The offset lies far beyond the 12,000 lines. Skipping them spends the budget, so the first
  // page is empty and the older file follows on the second.
  EXPECT_EQ(List(Order::kDesc, 5, {{"a", {2024, 3, 7}, 0, 50'000}}), Pages({"", "ba"}));

  const LogPageCursor deleted{"a", {2024, 3, 4}, 0, 1};
  // The file of 4 March does not exist, so the listing starts with 5 March. Its offset of 1 must
  // be dropped, or "a" would be lost.
  EXPECT_EQ(Join(List(Order::kAsc, 5, deleted), ""), "ab");
  EXPECT_EQ(List(Order::kDesc, 5, {{"a", {2024, 3, 6}}}), Pages({""}));
}

TEST(CursorTest, TokenCarriesTheWholePosition) {
  const LogPageCursor cursor{"a", {2024, 3, 7}, 2, 15, 40};
  EXPECT_EQ(MUST(json::Encode(cursor)),
            R"({"logger":"a","fileDate":"2024-03-07","fileRollover":2,"lineOffset":15,)"
            R"("filteredLineIndex":40})");

  for (const LogPageCursor& position : {cursor, LogPageCursor{.line_offset = UINT32_MAX}}) {
    const std::string token = LogPageCursorWrapper{position}.Encode();
    EXPECT_EQ(MUST(LogPageCursorWrapper::Decode(token)), position);
    EXPECT_FALSE(LogPageCursorWrapper::Decode(token.substr(1)));
    // Without one character the groups of four shift; without four, whole groups remain, and it is
    // the decoded content that has to be refused.
    EXPECT_FALSE(LogPageCursorWrapper::Decode(token.substr(4)));
  }
}

}  // namespace
}  // namespace velmor::logs
