#include "platform/daemon/layered_settings.h"

#include <cstdio>

#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor {
namespace {

// The entries hold commas themselves, so a text is not cut at those as other lists are.
TextList ReadLogLines(const Configuration& configuration, const std::string& singular) {
  const std::string plural = singular + "s";
  TextList lines = configuration.Find(plural).IsText()
                       ? SplitWords(configuration.GetString(plural))
                       : configuration.GetList(plural).value_or(TextList());
  if (std::string line = configuration.GetString(singular); !line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

Option ConfigOption(std::string_view program, std::string_view variable) {
  const std::string usual = installation::ConfigPath(fmt::format("{0}/conf/{0}.conf", program));
  return {"config", Option::kText, "config file path", Configuration::DefaultFile(variable, usual)};
}

void ReadConfigurationFile(Configuration& configuration, const Arguments& arguments) {
  if (const Status read = configuration.ReadFile(arguments.Text("config")); !read) {
    fmt::print("failed to read configuration:  {}\n", read.error());
    std::fflush(stdout);
  }
}

log::Settings ReadLogSettings(const Configuration& configuration, std::string_view base) {
  return {ReadLogLines(configuration, fmt::format("{}.appender", base)),
          ReadLogLines(configuration, fmt::format("{}.logger", base))};
}

}  // namespace velmor
