#include "automation/components/network/http_dump.h"

#include <fcntl.h>

#include "base/file.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/utf8.h"
#include "platform/installation/paths.h"

namespace velmor::action {
namespace {

// A body counts as binary once this much of it is seen, and over a quarter is not printable.
constexpr size_t kMinimumSample = 32;

// The marks of what was sent and of what was received.
constexpr char kSent = 'S';
constexpr char kReceived = 'R';

std::string DumpFolder() { return installation::LogPath("httpdump"); }

// Takes a line that ends with CR, LF or both from `text`.
std::string_view ConsumeLine(std::string_view& text) {
  const std::string_view line = ConsumeWhile(text, [](char c) { return c != '\r' && c != '\n'; });
  ConsumePrefix(text, "\r");
  ConsumePrefix(text, "\n");
  return line;
}

std::vector<std::string> PrintableLines(char mark, std::string_view dump) {
  std::vector<std::string> lines;
  bool in_body = false;
  size_t seen = 0;
  size_t unprintable = 0;
  while (!dump.empty()) {
    std::string_view rest = ConsumeLine(dump);
    std::string& line = lines.emplace_back(fmt::format("{} ", mark));
    in_body = in_body || rest.empty();

    while (!rest.empty()) {
      const utf8::Character character = utf8::DecodeFirst(rest);
      const bool printable = character.valid && utf8::IsPrintable(character.code);
      line += printable ? rest.substr(0, character.size) : ".";
      rest.remove_prefix(character.size);
      if (!in_body) continue;

      ++seen;
      if (!printable) ++unprintable;
      if (seen >= kMinimumSample && seen / 4 < unprintable) {
        line += "(binary cancelled)";
        return lines;
      }
    }
  }
  return lines;
}

Status DumpToLog(const Helper& helper, char mark, std::string_view dump) {
  helper.Log().PrintLines(log::Level::kInfo, PrintableLines(mark, dump));
  return {};
}

Status DumpToFile(const Helper& helper, char mark, std::string_view dump) {
  const std::string now = FormatTime(Time::Now(), "20060102T150405");
  for (int counter = 0;; ++counter) {
    const std::string path =
        fmt::format("{}/{}_{}_{}_{}", DumpFolder(), now, counter, helper.ExecuteContextId(), mark);
    Result<File> file = File::OpenWith(path, O_WRONLY | O_CREAT | O_EXCL);
    if (file.Is(kErrExists)) continue;
    if (!file) return file.error();
    // The dump is charged to the disk's room whole before it is written, and a file that could
    // not take it goes again, so that a dump the log disk has no room for leaves nothing behind.
    Status written = file->ChargeToDisk(dump.size());
    if (written) written = file->Write(dump);
    if (written) written = file->Close();
    if (!written) Remove(path).Ignore();  // The outcome is that of the write.
    return written;
  }
}

struct DumpMode {
  std::string_view name;
  Status (*write)(const Helper& helper, char mark, std::string_view dump);
  bool with_body;
};

constexpr DumpMode kModes[] = {
    {"logon", DumpToLog, false},
    {"logwithbody", DumpToLog, true},
    {"fileon", DumpToFile, false},
    {"filewithbody", DumpToFile, true},
};

}  // namespace

Status SetDumps(web::Request& request, const Helper& helper, std::string_view mode) {
  for (const DumpMode& known : kModes) {
    if (!EqualsIgnoreCase(known.name, mode)) continue;
    if (known.write == DumpToFile) TRY(MakeFolders(DumpFolder()), "failed to create log directory");
    request.request_dump = {std::bind_front(known.write, std::cref(helper), kSent),
                            known.with_body};
    request.reply_dump = {std::bind_front(known.write, std::cref(helper), kReceived),
                          known.with_body};
  }
  return {};
}

}  // namespace velmor::action
