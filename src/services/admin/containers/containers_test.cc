#include "services/admin/containers/containers.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/containers/versions.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stand-ins for docker and the version script below the installation's root.
class ContainersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddRecordingProgram(bin_, "docker", record_, R"(
      case "$1 $2" in
        ps*) printf 'ID IMAGE NAMES\n1 loomix loomix-com-1\n2 loomix loomix-trim-1\n3 coord coordinator-1\n' ;;
        "start loomix-sem-1") echo "no such container: loomix-sem-1" >&2; exit 1 ;;
        *) echo "$2" ;;
      esac)");
  }

  void SetUpContainers() {
    ASSERT_OK(MakeFolders(CmDataDir()));
    ASSERT_OK(WriteFile(JoinPath(CmDataDir(), "dockerinit.stage"), ""));
    ASSERT_OK(MakeFolders(HomeDir()));
    ASSERT_OK(WriteFile(JoinPath(HomeDir(), "docker-compose.yml"), R"(services:
  com:
    container_name: ${LOOMIX_PREFIX}-com-1
  trim:
    container_name: ${LOOMIX_PREFIX}-trim-1
  coordinator:
    container_name: ${COORDINATOR_PREFIX}-1
)"));
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Split(ReadFile(record_).value_or(""), "\n")) {
      if (!line.empty()) calls.emplace_back(TrimSuffix(Cut(line, " in ").before, " "));
    }
    return calls;
  }

  const installation::TestInstallation installation_;
  const std::string bin_ = JoinPath(installation_.Root(), "usr/bin");
  const std::string scripts_ = JoinPath(installation_.Root(), "opt/loomix");
  const std::string record_ = JoinPath(installation_.Root(), "record");
  const ScopedEnvironment path_{"PATH", bin_};
  const ScopedEnvironment program_folder_{"BINDIR", scripts_};
  HubContainers containers_;
  AsyncCommandState commands_;
};

TEST_F(ContainersTest, NothingRunsBeforeTheHostHasSetTheContainersUp) {
  EXPECT_FALSE(containers_.DockerInitialized());
  EXPECT_OK(containers_.ControlLoomix({}, true).status);
  EXPECT_OK(containers_.RestartLoomix({}));
  EXPECT_OK(containers_.RestartMarbeck({}).status);
  EXPECT_THAT(MUST(ListLoomixVersions({}, containers_, {.minimum = "6.1"})), IsEmpty());
  const CoordinatorLoomixStat stat = GetCoordinatorLoomixStat({}, containers_, commands_);
  EXPECT_EQ(stat.coord.status, "stopped");
  EXPECT_EQ(stat.loomix.status, "stopped");
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(ContainersTest, ControlAndRestartWalkTheContainersInOrder) {
  SetUpContainers();
  const HostCommandResult started = containers_.ControlLoomix({}, true);
  EXPECT_EQ(ErrorText(started.status), "exit status 1");
  EXPECT_EQ(started.output, "no such container: loomix-sem-1\n");
  EXPECT_THAT(Calls(),
              ElementsAre("docker [start] [loomix-com-1]", "docker [start] [loomix-trim-1]",
                          "docker [start] [loomix-acm-1]", "docker [start] [loomix-sem-1]"));

  ASSERT_OK(Remove(record_));
  EXPECT_OK(containers_.ControlLoomix({}, false).status);
  ASSERT_OK(Remove(record_));
  EXPECT_EQ(containers_.RestartWembrel({}).output, "loomix-bltm-1\nloomix-bltm-1\n");
  EXPECT_THAT(Calls(),
              ElementsAre("docker [stop] [loomix-bltm-1]", "docker [start] [loomix-bltm-1]"));

  ASSERT_OK(Remove(record_));
  EXPECT_FALSE(containers_.RestartLoomix({}));
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 9u + 4u);
  EXPECT_EQ(calls[8], "docker [stop] [loomix-aps-1]");
  EXPECT_EQ(calls[9], "docker [start] [loomix-com-1]");
}

TEST_F(ContainersTest, TheStatusCountsRunningContainersAndShowsTheCommandsPhase) {
  SetUpContainers();
  CoordinatorLoomixStat stat = GetCoordinatorLoomixStat({}, containers_, commands_);
  EXPECT_EQ(stat.loomix.status, "running");
  EXPECT_TRUE(stat.coord.running);
  EXPECT_EQ(stat.error, std::nullopt);

  const struct {
    int operation;
    int stop, download, start;
    std::string_view status;
    int progress;
  } cases[] = {
      {kOpeInstallLoomix, 40, 0, 0, "stopping", 40},
      {kOpeInstallLoomix, 100, 60, 0, "downloading", 60},
      {kOpeInstallLoomix, 100, 100, 20, "starting", 20},
      {kOpeInstallLoomix, 100, 100, 100, "running", 0},
      {kOpeBackup, 100, 0, 50, "starting", 50},
      {kOpeStop, 10, 0, 0, "running", 0},  // Not the hub software's containers.
  };
  for (const auto& phase : cases) {
    AsyncCommandState commands;
    std::optional<CommandFlag> flag = commands.MarkDockerCmdRunning();
    commands.Begin(99, phase.operation);
    commands.UpdateProgress(33);
    commands.UpdateStopProgress(phase.stop);
    commands.UpdateDownloadProgress("loomix", phase.download);
    commands.UpdateStartProgress(phase.start);
    stat = GetCoordinatorLoomixStat({}, containers_, commands);
    EXPECT_EQ(stat.total_progress, 33) << phase.operation;
    EXPECT_EQ(stat.loomix.status, phase.status) << phase.operation << " " << phase.stop;
    EXPECT_EQ(stat.coord.progress, phase.progress) << phase.status;
    EXPECT_EQ(stat.coord.running, phase.status != "stopping");
    flag.reset();
    EXPECT_EQ(GetCoordinatorLoomixStat({}, containers_, commands).total_progress, 0);
  }
}

TEST_F(ContainersTest, VersionsAreBoundedByNumberAndSortedAsText) {
  SetUpContainers();
  AddRecordingProgram(scripts_, "loomix_image_version.sh", record_, R"(
    if [ "$1" = -dev ]; then echo '"version":"6.3.1"'; exit 0; fi
    printf '%s\n' '"version":"6.0.9"' '"version":"6.1.0"' 'no version here' '"version":"6.2.4"' \
      '  "version":"6.3.0",' '"version":"6.10.0"' '"version":"6.9.0"')");
  EXPECT_THAT(MUST(ListLoomixVersions({}, containers_, {.minimum = "6.1", .maximum = "6.2.4"})),
              ElementsAre("6.2.4", "6.1.0"));
  EXPECT_THAT(MUST(ListLoomixVersions({}, containers_, {.minimum = "6.1"})),
              ElementsAre("6.9.0", "6.3.0", "6.2.4", "6.10.0", "6.1.0"));
  EXPECT_THAT(MUST(ListLoomixVersions({}, containers_, {.with_development = true})),
              ElementsAre("6.9.0", "6.3.1-dev", "6.3.0", "6.2.4", "6.10.0", "6.1.0", "6.0.9"));

  AddRecordingProgram(scripts_, "loomix_image_version.sh", record_, R"(echo '"v":"6.x"')");
  EXPECT_FALSE(ListLoomixVersions({}, containers_, {.minimum = "6.1"}));
  AddRecordingProgram(scripts_, "loomix_image_version.sh", record_, "exit 2");
  EXPECT_FALSE(ListLoomixVersions({}, containers_, {.minimum = "6.1"}));
}

TEST(VercmpTest, ComparesAsFarAsTheShorterGoes) {
  const struct {
    std::string_view a, b;
    int expected;
  } cases[] = {{"6.1", "6.1.3", 0},
               {"6.10.0", "6.9.0", 1},
               {"6.0.9", "6.1", -1},
               {"7", "6.99", 1},
               {"6.2.4", "6.2.4", 0}};
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(MUST(Vercmp(a, b)), expected) << a << b;
  EXPECT_FALSE(Vercmp("6.x", "6.1"));
}

TEST(LatestReleasesTest, ReadsTheReleaseFileOfTheHubModel) {
  std::string asked;
  const http::TestServer server([&](http::Request& request) -> Result<http::Response> {
    asked = request.Target();
    return http::TextResponse("coordinator-6.2.1\nloomix-6.2.4-1002\nloomix\nother-1\n", 404);
  });
  {
    const ScopedEnvironment url("LOOMIX_RELEASE_URL", server.Url("/"));
    const LatestReleases releases = GetLatestReleases({}, true);
    EXPECT_EQ(asked, "/release/velmorhubx64/latestrelease.txt");
    EXPECT_EQ(releases.loomix_max_ver, "6.2.4");
    EXPECT_EQ(releases.coord_max_ver, "6.2.1");
    EXPECT_EQ(releases.loomix_min_ver, "6.1");
    GetLatestReleases({}, false);
    EXPECT_EQ(asked, "/release/velmor6amd64/latestrelease.txt");
  }
  const ScopedEnvironment none("LOOMIX_RELEASE_URL", std::nullopt);
  EXPECT_EQ(GetLatestReleases({}, false).loomix_max_ver, std::nullopt);
  const ScopedEnvironment closed("LOOMIX_RELEASE_URL", "http://127.0.0.1:1");
  EXPECT_EQ(GetLatestReleases({}, false).loomix_max_ver, std::nullopt);
}

TEST(LatestReleasesTest, AServerThatDoesNotAnswerIsGivenUpOn) {
  const http::TestServer silent([](http::Request& request) -> Result<http::Response> {
    TRY(request.GetContext().Sleep(std::chrono::minutes(1)));
    return http::TextResponse("loomix-9.9\n");
  });
  const ScopedEnvironment url("LOOMIX_RELEASE_URL", silent.Url("/"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(GetLatestReleases({}, false, std::chrono::milliseconds(200)).loomix_max_ver,
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace velmor::admin
