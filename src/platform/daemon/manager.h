// The shell of the control, serial port, Bluetooth, video and video-analytics managers: command
// line, start, serving the REST API, and an orderly stop. A manager supplies what lies between:
//
//   Status Run(const Context& context) {
//     const Settings settings = LoadSettings();
//     TRY(SetUpManager(kProgram, settings.log, {settings.db.path}), "failed to setup");
//     const std::unique_ptr<App> app = TRY(App::Start(settings));
//     ServeApi(context, kProgram, Routes(*app), {.listen = settings.listen});
//     return {};
//   }
//
//   int main(int argc, char** argv) {
//     return RunManager(kProgram, CommandLineWords(argc, argv), Run);
//   }

#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "net/http/response.h"
#include "platform/daemon/manager_settings.h"
#include "platform/daemon/system_service.h"

namespace velmor {

struct ManagerProgram {
  std::string_view name;  // "tollick"
  ServiceIdentity service;
  std::string_view log_category;
  std::string_view title;        // As in "Serial Port Manager started".
  std::string_view server_name;  // As in "Starting wsm server on port 29445".
};

// Reads the leading options, of which there are only "-v" and "-version", and gives the words after
// them. Either prints the version and ends the process; so does help, and any other option with the
// status 2.
std::vector<std::string> AnswerVersionOption(std::string_view program,
                                             std::span<const std::string> words);

// Acts on the command line, and gives the exit status: "-v" prints the version, a word is a service
// verb, and with neither `run` is called. Its context ends at SIGINT or SIGTERM; it then closes
// what it has opened and returns. If that takes more than ten seconds the process ends regardless.
// Its failure is logged as FATAL, printed on standard error, and gives the status 1.
int RunManager(const ManagerProgram& program, std::span<const std::string> words,
               const std::function<Status(const Context& context)>& run);

// Makes the log's folder and `folders` as far as it can, and sets up the process's logger. A level
// that has no such name is INFO.
Status SetUpManager(const ManagerProgram& program, const LogSettings& log,
                    std::vector<std::string> folders);

struct ApiOptions {
  ListenSettings listen;
  Duration read_timeout = 15s;
  Duration write_timeout = 20min;
  Duration idle_timeout = 60s;

  // When present, every HTTPS client must show a certificate that leads to one of these PEM
  // certificates or to one of the system's roots.
  std::optional<std::string> client_roots;

  // Called once the listeners are open, and when the context has ended, before they close.
  std::function<void()> on_started;
  std::function<void()> on_stopping;
};

// Serves `api` over HTTPS, and over plain HTTP if that is switched on, until the context ends.
// Requests then have a second to finish before their contexts end. A listener that cannot start is
// logged and done without: the manager has other work than answering.
void ServeApi(const Context& context, const ManagerProgram& program, http::Handler api,
              const ApiOptions& options);

}  // namespace velmor
