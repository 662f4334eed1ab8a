#include "services/admin/host/host_command.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;

class HostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string_view name : {"nsenter", "docker", "nmcli"}) {
      AddRecordingProgram(bin_, name, record_);
    }
    AddRecordingProgram(scripts_, "sethost.sh", record_);
    AddActingProgram(bin_);
  }

  std::string Recorded() const { return ReadFile(record_).value_or(""); }

  const TemporaryFolder temporary_ = MUST(TemporaryFolder::Create());
  const std::string bin_ = temporary_.Path("bin");
  const std::string scripts_ = temporary_.Path("scripts");
  const std::string record_ = temporary_.Path("record");
  const ScopedEnvironment root_{"LOOMIX_ROOT", std::nullopt};
  const ScopedEnvironment path_{"PATH", bin_};
  const ScopedEnvironment program_folder_{"BINDIR", scripts_};
};

TEST_F(HostCommandTest, StartsEachKindOfProgramWithItsArgumentsAsTheyAre) {
  HostCommand password = OnHost({"passwd", "velmor"});
  password.input = "new secret";
  password.folder = temporary_.Path();
  EXPECT_OK(RunHostCommand({}, password));
  EXPECT_OK(RunHostCommand({}, OnHost({"reboot"}, HostNamespaces::kAll)));
  EXPECT_OK(RunHostCommand({}, Direct({"docker", "ps", "--filter", "name=x; rm -rf /"})));
  EXPECT_OK(RunHostCommand({}, Direct({"nmcli", "$(id)"})));
  EXPECT_OK(RunHostCommand({}, ProgramScript("sethost.sh", {"-my hub"})));

  const std::string here = MUST(AbsolutePath("."));
  EXPECT_EQ(Recorded(),
            fmt::format("nsenter [-t] [1] [-m] [passwd] [velmor] in {} read new secret\n"
                        "nsenter [-t] [1] [-a] [reboot] in {} read \n"
                        "docker [ps] [--filter] [name=x; rm -rf /] in {} read \n"
                        "nmcli [$(id)] in {} read \n"
                        "sethost.sh [-my hub] in {} read \n",
                        temporary_.Path(), here, here, here, here));

  EXPECT_EQ(MUST(ResolveHostProgram(ProgramScript("sethost.sh"))),
            JoinPath(scripts_, "sethost.sh"));
  EXPECT_TRUE(RunHostCommand({}, ProgramScript("../bin/docker")).Is(kErrNotStarted));
  EXPECT_TRUE(RunHostCommand({}, Direct({"no-such-program"})).Is(kErrNotStarted));
  EXPECT_TRUE(RunHostCommand({}, Direct({})).Is(kErrNotStarted));
}

TEST_F(HostCommandTest, KeepsTheOutputBesideTheError) {
  const HostCommandResult failed = HostCommandOutput({}, Direct({"act", "printf partial; exit 3"}));
  EXPECT_EQ(ErrorText(failed.status), "exit status 3");
  EXPECT_EQ(failed.output, "partial");

  const HostCommandResult killed = HostCommandOutput({}, Direct({"act", "echo last; kill -9 $$"}));
  ASSERT_FALSE(killed.status);
  ASSERT_NE(killed.status.error().As<ExitStatus>(), nullptr);
  EXPECT_EQ(killed.status.error().As<ExitStatus>()->code, -1);
  EXPECT_EQ(killed.output, "last\n");

  const HostCommand both = Direct({"act", "echo out; echo errors >&2; echo end"});
  EXPECT_EQ(HostCommandOutput({}, both).output, "out\nend\n");
  const HostCommandResult combined = HostCommandCombinedOutput({}, both);
  EXPECT_OK(combined.status);
  EXPECT_EQ(combined.output, "out\nerrors\nend\n");
  const HostCommandResult apart =
      HostCommandOutputs({}, Direct({"act", "echo out; echo errors >&2; exit 1"}));
  EXPECT_EQ(ErrorText(apart.status), "exit status 1");
  EXPECT_EQ(apart.output, "out\n");
  EXPECT_EQ(apart.errors, "errors\n");

  EXPECT_TRUE(HostCommandOutput({}, Direct({"missing"})).status.Is(kErrNotStarted));
}

TEST_F(HostCommandTest, TellsTheIdentifierAtOnceAndTheLinesAsTheyCome) {
  // The child goes on only once the service has seen its first line.
  const std::string seen = temporary_.Path("seen");
  HostCommand command =
      Direct({"act", R"(echo $$; while [ ! -e "$1" ]; do sleep 0.01; done; printf end)", seen});
  pid_t started = 0;
  std::vector<std::string> lines;
  command.started = [&](pid_t id) { started = id; };
  command.on_line = [&](std::string_view line) {
    lines.emplace_back(line);
    ASSERT_OK(WriteFile(seen, ""));
  };

  const HostCommandResult run = HostCommandOutput(Context().WithTimeout(20s), command);
  EXPECT_OK(run.status);
  EXPECT_THAT(lines, ElementsAre(fmt::format("{}", started), "end"));
  EXPECT_EQ(run.output, fmt::format("{}\nend", started));
}

TEST_F(HostCommandTest, ErrorLinesComeAsTheyAreWrittenWhileTheOutputIsStillOpen) {
  // The child writes its output only once the service has seen its error line.
  const std::string seen = temporary_.Path("seen");
  HostCommand command = Direct(
      {"act", R"(echo Stopping >&2; while [ ! -e "$1" ]; do sleep 0.01; done; echo pulled)", seen});
  std::vector<std::string> errors;
  std::vector<std::string> lines;
  command.on_error_line = [&](std::string_view line) {
    errors.emplace_back(line);
    ASSERT_OK(WriteFile(seen, ""));
  };
  command.on_line = [&](std::string_view line) { lines.emplace_back(line); };

  EXPECT_OK(RunHostCommand(Context().WithTimeout(20s), command));
  EXPECT_THAT(errors, ElementsAre("Stopping"));
  EXPECT_THAT(lines, ElementsAre("pulled"));
}

TEST_F(HostCommandTest, InputReachesTheChildAndOneThatStopsReadingEndsAsItExits) {
  HostCommand command = Direct({"act", "head -c 5"});
  command.input = "secret and more";
  EXPECT_EQ(HostCommandOutput({}, command).output, "secre");

  // A child that no longer reads must not bring the service down with a broken pipe.
  command = Direct({"act", "exit 3"});
  command.input = std::string(4 << 20, 'x');
  EXPECT_EQ(ErrorText(RunHostCommand({}, command)), "exit status 3");
}

TEST_F(HostCommandTest, BelowAMovedRootNothingOutsideItEverStarts) {
  const std::string root = temporary_.Path("root");
  const std::string inside = JoinPath(root, "usr/bin");
  const std::string inside_scripts = JoinPath(root, "opt/velmorhub");
  const std::string inside_record = JoinPath(root, "record");
  for (const std::string_view name : {"nsenter", "docker", "nmcli"}) {
    AddRecordingProgram(inside, name, inside_record);
  }
  AddRecordingProgram(inside_scripts, "sethost.sh", inside_record);
  const std::string escape = JoinPath(root, "..");  // The temporary folder, seen from the root.
  const ScopedEnvironment moved("LOOMIX_ROOT", root);

  const std::vector<HostCommand> commands = {
      OnHost({"passwd", "velmor"}),       Direct({"docker", "ps"}),
      Direct({"nmcli", "radio"}),         ProgramScript("sethost.sh"),
      Direct({JoinPath(bin_, "docker")}), Direct({JoinPath(escape, "bin/docker")}),
  };
  const std::vector<std::optional<std::string>> outside_paths = {
      std::nullopt, "", bin_, JoinPath(escape, "bin"), fmt::format("bin:{}:/usr/bin:/bin", bin_)};
  const std::vector<std::optional<std::string>> outside_program_folders = {
      std::nullopt, "", scripts_, JoinPath(escape, "scripts"), "scripts"};
  for (const std::optional<std::string>& path : outside_paths) {
    for (const std::optional<std::string>& folder : outside_program_folders) {
      const ScopedEnvironment searched("PATH", path);
      const ScopedEnvironment program_folder("BINDIR", folder);
      for (const HostCommand& command : commands) {
        EXPECT_TRUE(RunHostCommand({}, command).Is(kErrNotStarted))
            << command.arguments.front() << " with PATH " << path.value_or("unset")
            << " and BINDIR " << folder.value_or("unset");
      }
    }
  }
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(ReadFile(inside_record).value_or(""), "");

  // Folders below the root serve, wherever they stand in PATH.
  const ScopedEnvironment searched("PATH", fmt::format("{}:{}", bin_, inside));
  const ScopedEnvironment program_folder("BINDIR", inside_scripts);
  for (const HostCommand& command : std::vector(commands.begin(), commands.begin() + 4)) {
    EXPECT_OK(RunHostCommand({}, command));
  }
  EXPECT_TRUE(RunHostCommand({}, ProgramScript("../../../bin/docker")).Is(kErrNotStarted));
  EXPECT_EQ(Recorded(), "");
  EXPECT_THAT(
      Split(TrimSuffix(ReadFile(inside_record).value_or(""), "\n"), "\n"),
      ElementsAre(fmt::format("nsenter [-t] [1] [-m] [passwd] [velmor] in {} read ",
                              MUST(AbsolutePath("."))),
                  ::testing::StartsWith("docker [ps]"), ::testing::StartsWith("nmcli [radio]"),
                  ::testing::StartsWith("sethost.sh in")));
}

// The real nsenter, in a user namespace of this test where it is the first process: the host's own
// first process is never entered.
TEST(HostCommandNamespaceTest, EntersTheMountNamespaceOfTheFirstProcess) {
  if (::getpid() != 1) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const Result<ProcessOutput> nested =
        CaptureProcess({}, {.arguments = {"unshare", "-Urmpf", "--mount-proc", "--", self,
                                          "--gtest_filter=HostCommandNamespaceTest.*"},
                            .combine_outputs = true});
    // A machine without user namespaces lacks what the test needs: that is a failure too.
    ASSERT_TRUE(nested) << "unshare: " << ErrorText(nested);
    EXPECT_TRUE(nested->exit.Succeeded()) << nested->output;
    return;
  }
  const ScopedEnvironment root("LOOMIX_ROOT", std::nullopt);
  const ScopedEnvironment path("PATH", "/usr/bin:/bin");
  const HostCommandResult entered =
      HostCommandOutput({}, OnHost({"readlink", "/proc/self/ns/mnt"}));
  EXPECT_OK(entered.status);
  char first[256] = {};
  ASSERT_GT(::readlink("/proc/1/ns/mnt", first, sizeof first - 1), 0);
  EXPECT_EQ(entered.output, std::string(first) + "\n");
}

}  // namespace
}  // namespace velmor::admin
