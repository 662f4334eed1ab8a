/*
 * Feeds hand-written script lines to the two progress readers and compares the overall progress
 * after each line with exact values. ReadOutput and ReadErrors each begin a fresh command state
 * and reader and then share ReadLines, so no run inherits the counts of another. The expected
 * numbers follow from integer arithmetic on the readers' bands and have to change with them.
 */
#include "services/admin/software/install_progress.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The overall progress after each line, and the state at the end.
struct Seen {
  std::vector<int> progress;
  AsyncCommandSnapshot last;
};

// Hands `lines` to a reader of `state`, noting the progress after each.
template <typename LineReader>
Seen ReadLines(AsyncCommandState& state, LineReader& reader,
               const std::vector<std::string>& lines) {
  Seen seen;
  for (const std::string& line : lines) {
    reader.Read(line);
    // Adds one entry for each line, also when the line moves nothing, so that positions in the
    // result match positions in the input.
    seen.progress.push_back(state.Snapshot().progress);
  }
  seen.last = state.Snapshot();
  return seen;
}

// The default operation includes the stop, so the image band starts at 10 and not at 0.
Seen ReadOutput(const std::vector<std::string>& lines, int operation = kOpeInstallLoomix,
                int max_pull = 1) {
  AsyncCommandState state;
  state.Begin(1, operation);
  PullOutputReader reader(state, operation, max_pull);
  return ReadLines(state, reader, lines);
}

Seen ReadErrors(const std::vector<std::string>& lines) {
  AsyncCommandState state;
  state.Begin(1, kOpeInstallLoomix);
  ComposeErrorReader reader(state);
  return ReadLines(state, reader, lines);
}

// The first seven lines name the image and its layers and leave the progress at 0. Six layers then
// make 12 steps, and step k gives 10 + 70 * k / 12 rounded down: 15 for the first, 45 for the
// sixth, 80 for the last.
TEST(InstallProgressTest, SixLayersOfTheHubImageClimbFromTheStopBandToEighty) {
  std::vector<std::string> lines = {"6.2.4: Pulling from velmor/loomix"};
  for (const std::string_view step : {"Pulling fs layer", "Download complete", "Pull complete"}) {
    for (int layer = 0; layer < 6; ++layer) lines.push_back(fmt::format("a{}: {}", layer, step));
  }
  const Seen seen = ReadOutput(lines);
  EXPECT_THAT(std::vector(seen.progress.begin() + 7, seen.progress.end()),
              ElementsAreArray({15, 21, 27, 33, 39, 45, 50, 56, 62, 68, 74, 80}));
  EXPECT_THAT(std::vector(seen.progress.begin(), seen.progress.begin() + 7),
              ElementsAreArray({0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(seen.last.download_progress, 100);
}

TEST(InstallProgressTest, ALoadedImageOrOneUpToDateGivesItsWholeShare) {
  Seen seen = ReadOutput({"Loaded image: velmor/loomix:6.2.4"});
  EXPECT_EQ(seen.last.progress, 80);
  EXPECT_EQ(seen.last.download_progress, 100);

  // The layer line matters here: a status line raises the progress only when a layer has been
  // announced.
  seen = ReadOutput({"6.2.4: Pulling from velmor/loomix", "a: Pulling fs layer",
                     "Status: Image is up to date for velmor/loomix:6.2.4"});
  EXPECT_EQ(seen.last.progress, 80);
  EXPECT_EQ(seen.last.download_progress, 100);

  // Only the hub software's image moves the download progress; an unnamed one neither.
  for (const std::string name : {"Loaded image: eclipse-mosquitto:2", "Loaded image: other:1"}) {
    EXPECT_EQ(ReadOutput({name}).last.download_progress, 0) << name;
  }
  // Two images share the band: the second begins where the first ended.
  seen = ReadOutput({"Loaded image: velmor/loomix:1", "Loaded image: velmor/coordinator:1"},
                    kOpeInstallLoomix, 2);
  // Each image has a share of 35. The first line gives 10 + 35 * 1 / 2 = 27 and moves the base to
  // 45; the second gives 45 + 35 * 2 / 2 = 80.
  EXPECT_THAT(seen.progress, ElementsAre(27, 80));
}

TEST(InstallProgressTest, LinesOutOfTurnChangeNothing) {
  // No layer was announced, so there is nothing to divide by, and the digest line matches no
  // phrase.
  EXPECT_THAT(ReadOutput({"a: Download complete", "a: Pull complete", "Digest: sha256:1"}).progress,
              ElementsAre(0, 0, 0));
  // The "done" alone leaves 0; the announcement after it completes the ratio, and 1 * 10 / 1 gives
  // 10.
  EXPECT_THAT(
      ReadErrors({"Stopping loomix-com-1 ... done", "Stopping loomix-trim-1 ... "}).progress,
      ElementsAre(0, 10));
}

TEST(InstallProgressTest, CreatedContainersFillTheLastBandHigherOnceTheFirmwareIsRestored) {
  const std::vector<std::string> creating = {
      "Creating loomix-com-1 ... ", "Creating loomix-trim-1 ... ", "Creating loomix-com-1 ... done",
      "Creating loomix-trim-1 ... done"};
  Seen seen = ReadErrors(creating);
  // One of two containers gives 80 + 20 * 1 / 2 = 90.
  EXPECT_THAT(seen.progress, ElementsAre(0, 0, 90, 100));
  EXPECT_EQ(seen.last.start_progress, 100);

  std::vector<std::string> with_firmware = {"Restoring Zigbee dongle firmware"};
  with_firmware.insert(with_firmware.end(), creating.begin(), creating.end());
  // The firmware line adds a leading 0 and lifts the start of the band to 90, so one of two
  // containers now gives 95.
  EXPECT_THAT(ReadErrors(with_firmware).progress, ElementsAre(0, 0, 0, 95, 100));

  seen = ReadErrors({"Stopping loomix-com-1 ... ", "Stopping loomix-trim-1 ... ",
                     "Stopping loomix-com-1 ... done", "Stopping loomix-trim-1 ... done"});
  EXPECT_THAT(seen.progress, ElementsAre(0, 0, 5, 10));
  EXPECT_EQ(seen.last.stop_progress, 100);
}

}  // namespace
}  // namespace velmor::admin
