#include "automation/components/sound/sound.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "automation/components/sound/player.h"
#include "automation/engine/engine_testing.h"
#include "base/build_platform.h"
#include "base/process.h"

namespace velmor::action {
namespace {

using testing::StartsWith;

// The default device is made to write what it is given to a file.
class SoundTest : public testing::Test {
 protected:
  SoundTest() {
    MUST(
        WriteFile(engine_.DataPath("alsa.conf"),
                  fmt::format("pcm.default {{ type file; file \"{}\"; slave.pcm {{ type null }} }}",
                              engine_.DataPath("played"))));
  }

  std::string Played() { return MUST(ReadFile(engine_.DataPath("played"))); }

  TestEngine engine_{SoundFamily().kinds};
  ScopedEnvironment configuration_{"ALSA_CONFIG_PATH", engine_.DataPath("alsa.conf")};
};

TEST_F(SoundTest, PlaysEveryEffectToItsEnd) {
  constexpr double kBytesPerSecond = 44100 * 4;
  for (const auto& [type, seconds] :
       {std::pair{"decision3", 1.5}, {"decision4", 2.9}, {"warning1", 1.5}, {"warning2", 1.2}}) {
    EXPECT_EQ(MUST(engine_.Run("SoundEffect", {{"Type", type}}, "in")), "in");
    EXPECT_NEAR(Played().size() / kBytesPerSecond, seconds, 0.001) << type;
  }
}

TEST_F(SoundTest, PlaysAMonoFileOnBothChannels) {
  constexpr int kSamples = 8000;
  std::string wave;
  for (int i = 0; i < kSamples; ++i) wave += {'\0', i % 40 < 20 ? '\x20' : '\xE0'};
  ASSERT_OK(MakeFolders(engine_.DataPath("sounds")));
  const Command encode{
      {"lame", "-r", "-s", "32", "-m", "m", "-b", "128", "-", engine_.DataPath("sounds/a.mp3")}};
  ASSERT_OK(MUST(CaptureProcess({}, encode, wave)).exit.Check());

  ASSERT_OK(engine_.Run("SoundPlay", {{"Filename", "a.mp3"}}));
  const std::string played = Played();
  ASSERT_EQ(played.size(), kSamples * 4);
  for (int i = 1010; i < kSamples; i += 1020) {
    EXPECT_EQ(played.substr(i * 4, 2), played.substr(i * 4 + 2, 2));
    EXPECT_NEAR(played[i * 4 + 1], wave[i * 2 + 1], 6);
  }
}

TEST_F(SoundTest, RefusesWhatIsNoSound) {
  EXPECT_THAT(ErrorText(engine_.Run("SoundEffect", {{"Type", "Warning1"}})),
              StartsWith("component: SoundEffect: not found: Warning1: "));
  EXPECT_THAT(ErrorText(engine_.Run("SoundPlay", {{"Filename", "../alsa.conf"}})),
              StartsWith("component: SoundPlay: failed to play: "));
  EXPECT_EQ(ErrorText(engine_.Run("GPIOWrite", {})),
            fmt::format("component: GPIOWrite: component not supported on {}/{}", kBuildSystem,
                        kBuildArchitecture));
}

// Bytes that hold no sound, in large amounts, as from a huge file or an endless stream.
class Zeros : public Reader {
 public:
  explicit Zeros(std::function<void()> on_read) : on_read_(std::move(on_read)) {}

  Result<size_t> Read(std::span<char> buffer) override {
    on_read_();
    if (given_ >= kSize) return 0;
    std::fill(buffer.begin(), buffer.end(), '\0');
    given_ += buffer.size();
    return buffer.size();
  }

  static constexpr size_t kSize = size_t{64} << 20;
  size_t given_ = 0;

 private:
  std::function<void()> on_read_;
};

// The decoder looks for the first frame through the whole stream; a cancelled run held the sound
// output, and so every other sound, until it had read all of it.
TEST_F(SoundTest, ACancelledRunStopsLookingForSound) {
  const CancelableContext run = Context().WithCancel();
  Zeros zeros([&] { run.Cancel(); });
  EXPECT_TRUE(PlayMp3Stream(run, zeros).Is(kErrCanceled));
  EXPECT_LT(zeros.given_, Zeros::kSize / 8);
}

// A pipe whose writer sends nothing kept the run, and the sound output, after it was cancelled.
TEST_F(SoundTest, ACancelledRunLeavesAPipeThatSendsNothing) {
  ASSERT_OK(MakeFolders(engine_.DataPath("sounds")));
  const std::string pipe = engine_.DataPath("sounds/pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  int writer = -1;
  std::thread open_writer([&] { writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC); });

  const CancelableContext run = Context().WithCancel();
  engine_.UseContext(run);
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    run.Cancel();
  });
  EXPECT_THAT(ErrorText(engine_.Run("SoundPlay", {{"Filename", "pipe"}})),
              StartsWith("component: SoundPlay: "));
  cancel.join();
  // Opens the pipe for the writer if the component never did.
  close(open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  open_writer.join();
  close(writer);
}

}  // namespace
}  // namespace velmor::action
