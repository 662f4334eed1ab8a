// What a log line costs before it is written: the search for secrets that every entry goes
// through, its text for the file, its datagram for the logs manager, and the time stamp that each
// of them shows.

#include <benchmark/benchmark.h>

#include "base/time_layout.h"
#include "platform/log/secrets.h"
#include "platform/log/syslog_appender.h"

namespace velmor {
namespace {

const log::StructuredData kFields = {{"host", "sensor-7"}, {"requestId", "a1b2c3"}};

log::Entry TypicalEntry() {
  return {.timestamp = Time::Now(),
          .level = log::Level::kInfo,
          .message = "T[temperature] D[21.5] L[watched] P[device-1234]",
          .category = "velmor.trigger.traffic",
          .short_name = "traffic",
          .structured_data = &kFields};
}

void Secrets(benchmark::State& state) {
  const log::Entry entry = TypicalEntry();
  for (auto _ : state) benchmark::DoNotOptimize(log::HideSecrets(entry.message));
}
BENCHMARK(Secrets);

// A request line, which holds a query, and one of whose values is hidden.
void SecretsOfARequest(benchmark::State& state) {
  const std::string_view line =
      "[7c1e09ab] [192.168.1.5] "
      "/api/v1/sensordata?from=2024-05-01T00:00:00Z&to=2024-05-02T00:00:00Z"
      "&layerid=temperature&access_token=0123456789abcdef";
  for (auto _ : state) benchmark::DoNotOptimize(log::HideSecrets(line));
}
BENCHMARK(SecretsOfARequest);

void FileLine(benchmark::State& state) {
  const log::Entry entry = TypicalEntry();
  for (auto _ : state) benchmark::DoNotOptimize(log::FormatLine(entry));
}
BENCHMARK(FileLine);

void Datagram(benchmark::State& state) {
  const log::Entry entry = TypicalEntry();
  const log::SyslogOrigin origin = log::SyslogOrigin::OfThisProcess("kindrel", "1.0").value();
  for (auto _ : state) benchmark::DoNotOptimize(log::FormatSyslog(origin, entry, 1));
}
BENCHMARK(Datagram);

void TimeStamp(benchmark::State& state) {
  const Time now = Time::Now().Local();
  for (auto _ : state) benchmark::DoNotOptimize(FormatTime(now, "2006-01-02 15:04:05.000"));
}
BENCHMARK(TimeStamp);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
