/*
 * Runs real programs, many of them small shell scripts, and checks what comes back: their streams,
 * their way of ending, their identifier and their process group. Callbacks act while the child
 * lives, noting its identifier or cancelling the context that the run waits on. The tests rely on
 * a Linux /proc and the usual command line tools.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include <csignal>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor {
namespace {

Command Shell(std::string script) { return {{"sh", "-c", std::move(script)}}; }

TEST(ProcessTest, ServesAllStreamsAtOnce) {
  // A mebibyte is more than a pipe holds by default, so tee stalls unless its input is written
  // while both outputs are read.
  const std::string input(1 << 20, 'x');
  const ProcessOutput both = MUST(CaptureProcess({}, Shell("tee /dev/stderr"), input));
  EXPECT_TRUE(both.output == input && both.errors == input);

  // The program exits without reading its input; the write that breaks off must not fail the run.
  EXPECT_TRUE(MUST(CaptureProcess({}, {{"true"}}, input)).exit.Succeeded());

  Command combined = Shell("pwd; echo $HOME >&2; echo 3");
  combined.folder = "/";
  combined.environment = {"HOME=changed"};
  combined.combine_outputs = true;
  EXPECT_EQ(MUST(CommandOutput({}, combined)), "/\nchanged\n3\n");
}

TEST(ProcessTest, TellsExitFromSignalFromNotStarted) {
  EXPECT_EQ(ErrorText(CommandOutput({}, Shell("exit 3"))), "exit status 3");
  EXPECT_EQ(MUST(RunProcess({}, Shell("kill -9 $$"))).Text(), "signal: killed");

  for (const Command& command : {Command{{"no-such-program"}}, Command{{"/dev/null"}}, Command{},
                                 Command{.arguments = {"true"}, .folder = "/no/such/folder"}}) {
    EXPECT_TRUE(RunProcess({}, command).Is(kErrNotStarted));
  }
}

TEST(ProcessTest, TellsTheChildsIdentifierBeforeItsOutput) {
  pid_t started = 0;
  std::string first_line;
  LineWriter lines([&](std::string_view line) {
    // Takes the identifier as it stands when the first line arrives, so a `started` called later
    // would leave 0 here.
    if (first_line.empty()) first_line = fmt::format("{} {}", line, started);
  });
  EXPECT_OK(RunProcess({}, Shell("echo $$; sleep 0.1"),
                       {.output = &lines, .started = [&](pid_t id) { started = id; }}));
  const std::vector<std::string> both = Split(first_line, " ");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], both[1]);
}

TEST(ProcessTest, ChildInheritsNeitherDescriptorsNorBlockedSignals) {
  const Descriptor inheritable(::open("/dev/null", O_RDONLY));
  EXPECT_OK(CommandOutput({}, Shell(fmt::format("! test -e /proc/self/fd/{}", inheritable.Get()))));

  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  // Started while this thread blocks SIGTERM, since fork and exec pass the mask on. Had the child
  // kept it, the signal below would stay pending and the last wait would go on until sleep ends by
  // itself.
  const auto sleeper = MUST(Process::Start({{"sleep", "600"}}, {}));
  ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);

  EXPECT_TRUE(sleeper->Wait(Context().WithTimeout(1ms)).Is(kErrDeadlineExceeded));
  sleeper->Signal(SIGTERM);
  EXPECT_EQ(MUST(sleeper->Wait({})).signal, SIGTERM);
}

TEST(ProcessTest, CancellingOnALiveLineKillsTheWholeGroup) {
  const CancelableContext context = Context().WithCancel();
  std::string grandchild;
  LineWriter lines([&](std::string_view line) {
    grandchild = line;
    context.Cancel();
  });

  EXPECT_TRUE(
      RunProcess(context, Shell("sleep 600 & echo $!; wait"), {.output = &lines}).Is(kErrCanceled));
  // The grandchild is not this process's to wait for, hence the polling. Its cmdline reads empty
  // while it is a zombie, and the file is missing once it has been collected.
  EXPECT_TRUE(Eventually(
      [&] { return ReadFile("/proc/" + grandchild + "/cmdline").value_or("").empty(); }));
}

// A child that writes megabytes without a line end, or without end beside its work, costs no more
// than its reader keeps.
TEST(ProcessTest, LinesAndErrorsAreKeptOnlyAsFarAsTheirBounds) {
  std::vector<std::string> lines;
  LineWriter output([&](std::string_view line) { lines.emplace_back(line); }, 4);
  StringWriter errors(5);
  EXPECT_OK(RunProcess(
      {},
      Shell("head -c 8000000 /dev/zero | tr '\\0' x; echo; echo ab; yes no | head -c 8000000 >&2"),
      {.output = &output, .errors = &errors}));
  // The lone echo ends the line of x, which is cut to 4 bytes, while "ab" fits. The errors repeat
  // "no\n", whose first 5 bytes are "no\nno".
  EXPECT_EQ(lines, (std::vector<std::string>{"xxxx", "ab"}));
  EXPECT_EQ(errors.Text(), "no\nno");
}

TEST(ProcessTest, AChildLeadsAGroupOfItsOwnUnlessItStaysInThisOne) {
  for (const bool own_group : {true, false}) {
    Command command = Shell("ps -o pgid= -p $$");
    command.own_group = own_group;
    const std::string group(TrimSpace(MUST(CommandOutput({}, command))));
    EXPECT_EQ(group == std::to_string(::getpgrp()), !own_group) << group;
  }
  // A cancelled run still kills it.
  const Command sleeper{.arguments = {"sleep", "600"}, .own_group = false};
  const CancelableContext context = Context().WithCancel();
  pid_t started = 0;
  EXPECT_TRUE(RunProcess(context, sleeper,
                         {.started =
                              [&](pid_t id) {
                                started = id;
                                context.Cancel();
                              }})
                  .Is(kErrCanceled));
  EXPECT_TRUE(Eventually(
      [&] { return ReadFile(fmt::format("/proc/{}/cmdline", started)).value_or("").empty(); }));
}

TEST(ProcessTest, AFailingWriterEndsTheRun) {
  File full = MUST(File::Create("/dev/full"));
  // Writes to /dev/full fail with ENOSPC, and the run gives that error instead of the child's way
  // of ending.
  EXPECT_EQ(ErrorNumber(RunProcess({}, {{"yes"}}, {.output = &full}).error()), ENOSPC);
}

TEST(ProcessTest, PlatformVersionIsTheDescriptionAndTheKernelOrNothing) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const auto add_program = [&](std::string_view name, std::string_view script) {
    ASSERT_OK(WriteFile(folder.Path(name), fmt::format("#!/bin/sh\n{}\n", script)));
    ASSERT_OK(SetMode(folder.Path(name), 0755));
  };
  // PATH now holds this folder alone, so each case finds just the scripts added so far, and these
  // can call by name only what the shell has built in.
  const ScopedEnvironment path("PATH", folder.Path());
  add_program("uname", R"(printf '5.15.0-105-generic\n')");
  EXPECT_EQ(PlatformVersion(), "");

  add_program("lsb_release",
              R"(printf 'Distributor ID:\tUbuntu\n  Description:\tUbuntu 22.04.4 LTS  \n')");
  EXPECT_EQ(PlatformVersion(), "Ubuntu 22.04.4 LTS 5.15.0-105-generic\n");
  add_program("uname", "exit 1");
  EXPECT_EQ(PlatformVersion(), "");
}

}  // namespace
}  // namespace velmor
