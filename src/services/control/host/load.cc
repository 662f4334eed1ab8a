/*
 * Turns two text tables of the kernel into figures: the first line of one into shares of CPU time,
 * the named lines of the other into bytes. Both readers keep no state, and a number that does not
 * parse fails the whole reading.
 */
#include "services/control/host/load.h"

#include <map>

#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::control {

Result<CpuShares> ReadCpuShares(std::string_view path) {
  const std::string content = TRY(ReadFile(path));
  const std::vector<std::string> words = SplitWords(Cut(content, "\n").before);
  // The label and four times are needed; further columns are ignored, also in the total.
  if (words.size() < 5 || words[0] != "cpu") return Errorf("{} has no CPU times", path);

  const double user = TRY(ParseFloat(words[1]));
  const double nice = TRY(ParseFloat(words[2]));
  const double system = TRY(ParseFloat(words[3]));
  const double idle = TRY(ParseFloat(words[4]));
  const double total = user + nice + system + idle;
  // Without this, four zeros would give 0 / 0, which is not a number.
  if (total == 0) return CpuShares();
  return CpuShares{.user = user * 100 / total, .system = system * 100 / total};
}

Result<MemoryUsage> ReadMemoryUsage(std::string_view path) {
  constexpr uint64_t kKibibyte = 1024;
  std::map<std::string, uint64_t> bytes;
  for (const std::string& line : Split(TRY(ReadFile(path)), "\n")) {
    const std::vector<std::string> words = SplitWords(line);
    // Each value is scaled, even a count without a unit, so only lines given in kB may be looked
    // up below.
    if (words.size() >= 2) bytes[words[0]] = TRY(ParseInt<uint64_t>(words[1])) * kKibibyte;
  }

  // A line that is absent reads as 0, since operator[] adds the missing key.
  const uint64_t total = bytes["MemTotal:"];
  const uint64_t unused =
      bytes["MemFree:"] + bytes["Buffers:"] + bytes["Cached:"] + bytes["SReclaimable:"];
  // The values are unsigned: were the unused parts to exceed the total, a bare subtraction would
  // wrap to a huge number.
  return MemoryUsage{.available = bytes["MemAvailable:"], .used = total - std::min(total, unused)};
}

}  // namespace velmor::control
