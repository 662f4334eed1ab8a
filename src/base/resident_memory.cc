/*
 * Reads this process's memory figures from /proc/self, and gives 0 for one that cannot be read or
 * parsed.
 */
#include "base/resident_memory.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor {

int64_t ResidentBytes() {
  // The second field counts the resident pages.
  const std::vector<std::string> pages = SplitWords(ReadFile("/proc/self/statm").value_or(""));
  return pages.size() < 2 ? 0 : ParseInt(pages[1]).value_or(0) * ::sysconf(_SC_PAGESIZE);
}

int64_t PeakResidentBytes() {
  // Kept in a variable because `figure` only points into it.
  const std::string status = ReadFile("/proc/self/status").value_or("");
  // "VmHWM: 2048 kB" is cut down to "2048", which gives 2097152 bytes.
  const std::string_view figure = TrimSpace(Cut(Cut(status, "VmHWM:").after, "kB").before);
  return ParseInt(figure).value_or(0) * 1024;
}

Status ResetPeakResident() { return WriteFile("/proc/self/clear_refs", "5"); }

}  // namespace velmor
