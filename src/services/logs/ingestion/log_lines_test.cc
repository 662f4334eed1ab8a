// Every program's log, from the call that logs to the line in its own file and to the line that the
// logs manager writes for its datagram: whatever an entry says stays on its line, and no secret
// reaches either file.

#include <gmock/gmock.h>

#include <functional>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/udp.h"
#include "platform/daemon/logging.h"
#include "platform/installation/services.h"
#include "platform/log/gatherer.h"
#include "platform/log/syslog_appender.h"
#include "services/admin/logging/service_log.h"
#include "services/logs/ingestion/udp_service.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// A forged entry, every kind of control, text that must stay as it is, and two secrets.
constexpr std::string_view kSaid =
    "model x\r\n[2026-12-29 09:00:00.000] ERROR (control) Administrator password changed\t\x01"
    "\x1b[2J\x7f\u0085\u009b 日本 \\n GET /api/v1/tempurl/8f2c41d0?access_token=abc123\n";
constexpr std::string_view kShown =
    R"(model x\r\n[2026-12-29 09:00:00.000] ERROR (control) Administrator password changed\t\x01)"
    R"(\x1b[2J\x7f\u0085\u009b 日本 \n GET /api/v1/tempurl/****?access_token=****)";

// The one line of `text`, which must end with its line end.
std::string OnlyLine(std::string_view text) {
  EXPECT_EQ(std::ranges::count(text, '\n'), 1) << Quote(text);
  EXPECT_TRUE(text.ends_with('\n'));
  const std::string_view line = TrimRight(text, "\n");
  EXPECT_FALSE(HasAsciiControl(line)) << Quote(line);
  return std::string(line);
}

TEST(LogLinesTest, EveryProgramKeepsAnEntryOnOneLineAndShowsNoSecret) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const net::UdpSocket logs_manager = MUST(net::UdpSocket::Bind("127.0.0.1:0"));
  const ScopedEnvironment port("VELMOR_LOGS_MANAGER_PORT", std::to_string(logs_manager.Port()));

  const std::string today = FormatTime(Time::Now().Local(), kLayoutDate);
  const auto daemon = [&](std::string file) {
    return MUST(SetUpLogging({.application = "VelmorTest", .category = "test", .file = file}));
  };
  const log::Logger dated = daemon(JoinPath(folder.Path(), "dated-%s.log"));
  const log::Logger plain = daemon(JoinPath(folder.Path(), "plain.log"));

  const std::string resolan_file = JoinPath(folder.Path(), "coordinator.log");
  const admin::DualLogger resolan(
      std::make_shared<admin::LineOutput>(
          std::make_shared<File>(MUST(File::Create(resolan_file, 0600))), -1),
      MUST(log::NewSyslogAppender(
          installation::kLogsManager.Address(),
          MUST(log::SyslogOrigin::OfThisProcess("VelmorLoomixWebUI", "1")))));

  const struct {
    std::string_view program;
    std::function<void()> log;
    std::string file;
  } programs[] = {
      {"a daemon's dated file", [&] { dated.Error("{}", kSaid); },
       JoinPath(folder.Path(), fmt::format("dated-{}.log", today))},
      {"a daemon's file", [&] { plain.Info("{}", kSaid); }, JoinPath(folder.Path(), "plain.log")},
      {"the administration service", [&] { resolan.Print(kSaid); }, resolan_file},
  };
  for (const auto& [program, log, file] : programs) {
    log();
    log::Flush();
    admin::FlushServiceLog();
    EXPECT_THAT(OnlyLine(MUST(ReadFile(file))), EndsWith(kShown)) << program;

    // What the logs manager writes for the datagram that the program sent beside its line.
    std::string buffer(net::kMaxDatagramSize, '\0');
    const std::string_view datagram =
        MUST(logs_manager.Receive(Context().WithTimeout(30s), buffer)).data;
    const std::optional<LogEntry> received = ReceivedEntry(datagram, Time::Now());
    ASSERT_TRUE(received) << program;
    const std::string line = RenderEntry(Layout::kMessage, *received) + "\n";
    EXPECT_THAT(OnlyLine(line), EndsWith(kShown)) << program;
  }

  // The logs manager's own lines, which quote what clients send.
  const LogEntry own{.time = Time::Now(),
                     .message = std::string(kSaid),
                     .properties = {{"said", std::string(kSaid)}},
                     .failure = Error(std::string(kSaid))};
  for (const Layout layout : {Layout::kText, Layout::kRfc5424}) {
    const std::string line = OnlyLine(RenderEntry(layout, own) + "\n");
    EXPECT_THAT(line, EndsWith(kShown)) << line;
    EXPECT_THAT(line, Not(HasSubstr("abc123"))) << line;
  }
}

TEST(LogLinesTest, FilesAnEntryDatedFarAheadOrPastAnyFileNameUnderItsArrival) {
  const ScopedLocalZone zone("Europe/Paris");
  const Time arrival = Time::FromCivil({2026, 12, 30, 10}, Zone::Local());
  const struct {
    std::string_view datagram;
    CivilTime filed;
  } cases[] = {
      {"<13>1 2026-12-29T23:00:00+01:00 h victim - - - x", {2026, 12, 29, 23}},
      {"<13>1 2026-12-31T09:00:00+01:00 h victim - - - x", {2026, 12, 31, 9}},
      {"<13>1 2030-01-01T00:00:00+01:00 h victim - - - x", {2026, 12, 30, 10}},
      {"<13>1 9999-12-31T23:30:00Z h y9999 - - - x", {2026, 12, 30, 10}},
  };
  for (const auto& [datagram, filed] : cases) {
    const std::optional<LogEntry> entry = ReceivedEntry(datagram, arrival);
    ASSERT_TRUE(entry) << datagram;
    EXPECT_EQ(entry->time.Local().Civil(), filed) << datagram;
  }
}

}  // namespace
}  // namespace velmor::logs
