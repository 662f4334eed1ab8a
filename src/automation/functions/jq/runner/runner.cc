#include "automation/functions/jq/runner/runner.h"

#include <poll.h>
#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "automation/functions/jq/protocol.h"
#include "automation/functions/jq/runner/program.h"
#include "base/file.h"
#include "base/numbers.h"
#include "base/resident_memory.h"
#include "base/sanitizers.h"
#include "base/text.h"
#include "value/msgpack.h"

namespace velmor::jq {
namespace {

constexpr size_t kMaxCachedPrograms = 64;
constexpr int64_t kMaxResidentBytes = int64_t{1} << 30;
constexpr int kWatchIntervalMilliseconds = 250;

// Compiling takes some 30 ms, far longer than most programs run.
class ProgramCache {
 public:
  Result<List> Run(const Request& request) {
    if (request.inputs.empty()) return Error("jq error: no data");

    const Key key(request.query, request.inputs.size() - 1);
    if (!programs_.contains(key)) {
      Program program = TRY(Program::Compile(key.first, key.second));
      if (programs_.size() >= kMaxCachedPrograms) programs_.clear();
      programs_.emplace(key, std::move(program));
    }
    return programs_.at(key).Run(request.inputs, request.all);
  }

 private:
  using Key = std::pair<std::string, size_t>;  // The query and its number of variables.

  std::map<Key, Program> programs_;
};

// Runs beside the programs, which may never return.
void Watch(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd input{.fd = STDIN_FILENO, .events = 0, .revents = 0};
    const bool hung_up = ::poll(&input, 1, kWatchIntervalMilliseconds) > 0;
    if (hung_up) {
      CheckLeaks();
      std::_Exit(EXIT_SUCCESS);
    }
    if (ResidentBytes() > kMaxResidentBytes) std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace

Status Serve() {
  // An abort is one of the ways in which a user's program fails, and needs no core file.
  const rlimit no_core{};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const std::jthread watcher(Watch);

  File input = TRY(File::Open("/dev/stdin"));
  File output = TRY(File::Append("/dev/stdout"));
  BufferedReader requests(input);
  ProgramCache programs;

  while (!TRY(requests.Peek()).empty()) {
    Result<List> results = programs.Run(TRY(FromValue<Request>(TRY(msgpack::Read(requests)))));

    Reply reply;
    if (results) {
      reply.results = *std::move(results);
    } else {
      reply.error = results.error().Text();
    }
    TRY(output.Write(TRY(msgpack::Encode(TRY(ToValue(reply))))));
  }
  return {};
}

}  // namespace velmor::jq
