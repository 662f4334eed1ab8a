#include "services/admin/containers/async_command.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(AsyncCommandStateTest, TheFlagGoesToOneHolderAndIsReleasedOnce) {
  AsyncCommandState state;
  std::atomic<int> taken = 0;
  std::vector<std::thread> racers;
  std::vector<std::optional<CommandFlag>> flags(8);
  for (size_t i = 0; i < flags.size(); ++i) {
    racers.emplace_back([&, i] {
      flags[i] = state.MarkDockerCmdRunning();
      if (flags[i]) ++taken;
    });
  }
  for (std::thread& racer : racers) racer.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_TRUE(state.Snapshot().running);

  // Handed on to a background task, the flag is held until that task lets it go.
  std::optional<CommandFlag> held;
  for (std::optional<CommandFlag>& flag : flags) {
    if (flag) held = std::move(*flag);
  }
  flags.clear();
  EXPECT_TRUE(state.Snapshot().running);
  CommandFlag task = std::move(*held);
  held.reset();
  EXPECT_FALSE(state.MarkDockerCmdRunning());
  task.Release();
  task.Release();
  std::optional<CommandFlag> next = state.MarkDockerCmdRunning();
  ASSERT_TRUE(next);
  // The earlier holder, ending now, does not release the flag of the next.
  { CommandFlag ended = std::move(task); }
  EXPECT_TRUE(state.Snapshot().running);
}

TEST(AsyncCommandStateTest, ProgressOnlyRisesAndBelongsToTheLastCommand) {
  AsyncCommandState state;
  EXPECT_EQ(state.GetAsyncCmdProgress(0).progress, 0);
  state.Begin(1000042, kOpeBackup);
  state.UpdateProgress(70);
  state.UpdateProgress(40);
  state.UpdateStopProgress(100);
  state.UpdateDownloadProgress("coordinator", 50);
  state.UpdateDownloadProgress("mosquitto", 50);
  state.UpdateDownloadProgress("loomix", 30);
  state.Fail(Errorf("archive failed"), 0);

  const AsyncCommandSnapshot snapshot = state.Snapshot();
  EXPECT_EQ(snapshot.progress, 70);
  EXPECT_EQ(snapshot.stop_progress, 100);
  EXPECT_EQ(snapshot.download_progress, 30);
  EXPECT_EQ(snapshot.operation, 58);
  const CommandProgress progress = state.GetAsyncCmdProgress(1000042);
  EXPECT_EQ(progress.progress, 70);
  EXPECT_EQ(ErrorText(Status(*progress.error)), "archive failed");
  EXPECT_EQ(state.GetAsyncCmdProgress(7).progress, -1);

  state.Begin(1234, kOpeInstallLoomix);
  EXPECT_EQ(state.GetAsyncCmdProgress(1234).progress, 0);
  EXPECT_FALSE(state.GetAsyncCmdProgress(1234).error);
  EXPECT_EQ(state.GetAsyncCmdProgress(1000042).progress, -1);
}

}  // namespace
}  // namespace velmor::admin
