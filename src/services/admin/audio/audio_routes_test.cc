#include "services/admin/audio/audio_routes.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/audio/audio_control.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::HasSubstr;

// Answers from files of the folder AUDIO: "list", "default", and "refuse", the error output of a
// change or a test that fails.
constexpr std::string_view kScript = R"sh(
case $1 in
list) if [ -f "$AUDIO/list-error" ]; then cat "$AUDIO/list-error" >&2; exit 1; fi; cat "$AUDIO/list" ;;
get-default) cat "$AUDIO/default" ;;
set-default|test) if [ -f "$AUDIO/refuse" ]; then cat "$AUDIO/refuse" >&2; exit 1; fi
  [ "$1" = test ] || printf '%s\n' "$2" > "$AUDIO/default" ;;
esac
)sh";

class AudioTest : public ::testing::Test {
 protected:
  AudioTest() {
    access_.authenticated_user = [this](http::Request&, std::optional<SessionKind>) {
      return role_.empty() ? std::nullopt
                           : std::optional<SignedInUser>({.username = "ann", .role = role_});
    };
    AddRecordingProgram(scripts_, "asoundctl.sh", record_, kScript);
    Answer("list", "0;hw:0,0;Built-in\n1;usb;USB speaker\n");
    Answer("default", "usb\n");
    AddAudioRoutes(api_, routes_);
  }

  void Answer(std::string_view file, std::string_view text) {
    ASSERT_OK(WriteFile(JoinPath(installation_.Root(), file), text));
  }

  std::string Recorded() const { return ReadFile(record_).value_or(""); }

  http::TestReply Call(std::string method, std::string target, std::string body = {}) {
    return http::Call(api_, std::move(method), std::move(target), std::move(body));
  }

  const installation::TestInstallation installation_;
  const std::string scripts_ = JoinPath(installation_.Root(), "opt/loomix");
  const std::string record_ = JoinPath(installation_.Root(), "record");
  const ScopedEnvironment bin_dir_{"BINDIR", scripts_};
  const ScopedEnvironment audio_{"AUDIO", installation_.Root()};
  std::string role_ = "admin";
  int restarts_ = 0;
  Status restart_ = {};
  Access access_;
  AsyncCommandState commands_;
  const AudioRoutes routes_{.access = access_,
                            .commands = commands_,
                            .restart_action_manager = [this](const Context&, CommandFlag) {
                              ++restarts_;
                              return HostCommandResult{.status = restart_, .output = "restart out"};
                            }};
  http::Router api_;
};

TEST(AudioControlTest, ParsesListingLinesAsTheyStand) {
  const struct {
    std::string_view line;
    std::optional<std::tuple<int64_t, std::string, std::string>> expected;
  } cases[] = {
      {"3;  Speaker ;  Front panel  ", std::tuple(3, "Speaker", "Front panel")},
      {"-1;a;b;more;fields", std::tuple(-1, "a", "b")},
      {"+2;a;", std::tuple(2, "a", "")},
      {"3 ;a;b", std::nullopt},
      {"3;a", std::nullopt},
      {"x;a;b", std::nullopt},
      {"99999999999999999999;a;b", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    const Result<AudioDevice> parsed = ParseDeviceList(line);
    if (!expected) {
      ASSERT_FALSE(parsed) << line;
      EXPECT_EQ(parsed.error().Text(), fmt::format("invalid device info format {}", Quote(line)));
      continue;
    }
    ASSERT_OK(parsed);
    EXPECT_EQ(std::tuple(parsed->index, parsed->name, parsed->description), *expected) << line;
  }
}

TEST_F(AudioTest, ListsOutputsWithTheDefaultMarked) {
  http::TestReply reply = Call("GET", "/audioDevices");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"([{"Index":0,"Name":"hw:0,0","Description":"Built-in","Default":false},)"
                        R"({"Index":1,"Name":"usb","Description":"USB speaker","Default":true}])"
                        "\n");

  // A default that matches no output marks none; two outputs of one name are both marked.
  Answer("list", "0;a;x\n\n  1;a;y  \n2;b;z\n");
  Answer("default", "c");
  EXPECT_THAT(Call("GET", "/audioDevices").body, ::testing::Not(HasSubstr("true")));
  Answer("default", " a \n");
  EXPECT_EQ(Call("GET", "/audioDevices").body,
            R"([{"Index":0,"Name":"a","Description":"x","Default":true},)"
            R"({"Index":1,"Name":"a","Description":"y","Default":true},)"
            R"({"Index":2,"Name":"b","Description":"z","Default":false}])"
            "\n");

  Answer("list", "0;a;x\n1 ;b;y\n");
  reply = Call("GET", "/audioDevices");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body,
            R"("failed to parse line '1 ;b;y': invalid device info format \"1 ;b;y\"")");

  Answer("list-error", "ALSA lib: cannot find card '0'\n");
  reply = Call("GET", "/audioDevices");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body,
            R"("Audio device \"\" not found. Please try replugging the device, and if the issue )"
            R"(persists, make sure the device is recognized by the system.")");
  Answer("list-error", "speaker busy\n");
  reply = Call("GET", "/audioDevices");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, fmt::format(R"("Command \"{}/asoundctl.sh list\" exited with a non-zero )"
                                    R"(result: speaker busy\n")",
                                    scripts_));
}

TEST_F(AudioTest, UseChangesTheDefaultRestartsTheActionManagerAndReadsTheOutputAgain) {
  http::TestReply reply = Call("POST", "/audioDevices/use", R"({"Name":"hw:0,0"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"Index":0,"Name":"hw:0,0","Description":"Built-in","Default":true})"
                        "\n");
  EXPECT_EQ(restarts_, 1);
  EXPECT_THAT(Recorded(), HasSubstr("asoundctl.sh [set-default] [hw:0,0]"));

  // The script takes a name that the listing then lacks: the change stays, the reply is 404.
  reply = Call("POST", "/audioDevices/use", R"({"Name":""})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_THAT(reply.body, HasSubstr(R"(Audio device \"\" not found.)"));
  EXPECT_EQ(restarts_, 2);
  EXPECT_THAT(Recorded(), HasSubstr("asoundctl.sh [set-default] []"));

  restart_ = Error("exit status 1");
  reply = Call("POST", "/audioDevices/use", R"({"Name":"usb"})");
  EXPECT_EQ(std::pair(reply.status, reply.body), std::pair(500, std::string(R"("exit status 1")")));

  Answer("refuse", "ALSA: cannot find card 'gone'\n");
  reply = Call("POST", "/audioDevices/use", R"({"Name":"gone"})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_THAT(reply.body, HasSubstr(R"(Audio device \"gone\" not found.)"));
  EXPECT_EQ(restarts_, 3);

  // While another container command runs, the default stays and nothing is restarted.
  ASSERT_OK(Remove(JoinPath(installation_.Root(), "refuse")));
  const std::optional<CommandFlag> install = commands_.MarkDockerCmdRunning();
  ASSERT_TRUE(install);
  const std::string before = Recorded();
  reply = Call("POST", "/audioDevices/use", R"({"Name":"usb"})");
  EXPECT_EQ(std::pair(reply.status, reply.body),
            std::pair(403, std::string(R"("operation not allowed")")));
  EXPECT_EQ(restarts_, 3);
  EXPECT_EQ(Recorded(), before);
}

TEST_F(AudioTest, TestPlaysWithoutARestartAndRefusals) {
  http::TestReply reply = Call("POST", "/audioDevices/test", R"({"Name":"usb","Index":7})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"Index":1,"Name":"usb","Description":"USB speaker","Default":true})"
                        "\n");
  EXPECT_EQ(restarts_, 0);

  // A body that does not decode: 400 on the change, 500 with the decoder's text on the test.
  EXPECT_EQ(Call("POST", "/audioDevices/use", "{").body, R"("invalid request parameters")");
  EXPECT_EQ(Call("POST", "/audioDevices/use", "{").status, 400);
  reply = Call("POST", "/audioDevices/test", "{");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body, R"("invalid request parameters")");

  role_ = "normal";
  reply = Call("GET", "/audioDevices");
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr(R"("code":403,)"));
  role_.clear();
  EXPECT_THAT(Call("POST", "/audioDevices/test", "{}").body, HasSubstr(R"("code":401)"));
}

}  // namespace
}  // namespace velmor::admin
