// The administration web service and coordinator.

#include <cstdio>
#include <cstring>

#include "base/context.h"
#include "platform/daemon/stop_signals.h"
#include "platform/installation/version.h"
#include "services/admin/admin_service.h"

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view option = argv[index];
    if (option == "-v" || option == "-version" || option == "--v" || option == "--version") {
      std::fputs(std::string(velmor::installation::BuildVersion()).c_str(), stdout);
      return 0;
    }
    if (option.starts_with('-')) {
      std::fprintf(stderr,
                   "flag provided but not defined: %s\nUsage of resolan:\n  -v\tshow application "
                   "version\n  -version\n\tshow application version\n",
                   argv[index]);
      return 2;
    }
    break;  // Arguments after the options are ignored.
  }
  // SIGINT and SIGTERM end the service: it stops serving, its features end their work, and its
  // stores close.
  const velmor::Status served = velmor::RunUntilSignalled(velmor::admin::RunService);
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().Text().c_str());
    return 2;
  }
  return 0;
}
