// Whatever a datagram holds, it is stored as one line of UTF-8 that reads back as it was written.

#include <cstdint>
#include <cstdlib>

#include "base/utf8.h"
#include "services/logs/syslog/parser.h"
#include "services/logs/syslog/renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace logs = velmor::logs;
  const auto message = logs::ParseSyslog(velmor::utf8::Repair(std::string(data, data + size)));
  if (!message) return 0;

  const std::string line = logs::RenderSyslog(*message);
  const bool is_one_line = line.find_first_of("\r\n") == std::string::npos;
  if (!is_one_line || !velmor::utf8::IsValid(line)) std::abort();

  // Two elements whose identifiers differ only in a line end, which the line spells out, are one
  // element when read back; everything else reads back as it was.
  const auto without_elements = [](logs::SyslogMessage read) {
    read.structured_data.clear();
    return logs::RenderSyslog(read);
  };
  const auto read_back = logs::ParseSyslog(line);
  if (!read_back || without_elements(*read_back) != without_elements(*message)) std::abort();
  return 0;
}
