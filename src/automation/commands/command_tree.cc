#include "automation/commands/command_tree.h"

#include <cstdlib>

#include "automation/commands/client.h"
#include "automation/commands/direct.h"
#include "automation/commands/options.h"
#include "automation/commands/server_control.h"
#include "base/options/command.h"
#include "base/text.h"
#include "platform/daemon/layered_settings.h"
#include "platform/daemon/stop_signals.h"
#include "platform/installation/keys.h"
#include "platform/installation/version.h"

namespace velmor::commands {
namespace {

using Words = std::span<const std::string>;

Status RunSystem(const Configuration& /*configuration*/, Words words) {
  const Error error = Errorf("unknown sub command: {}", Quote(words.front()));
  fmt::print("{}\n", error);
  return error;
}

Status RunPassword(const Configuration& /*configuration*/, Words words) {
  fmt::print("{}\n", TRY(installation::EncryptPassword(words.front())));
  return {};
}

// The commands of one program. Each is run with the configuration that its command line leads to.
class Shell {
 public:
  explicit Shell(const DaemonConfig& daemon) : daemon_(daemon) {}

  CommandTree Tree() const {
    return {.root = Root(),
            .commands = {Version(), Action(), Trigger(), Client(), Direct(), System(), Password()},
            .fallback = "direct"};
  }

 private:
  using Work = std::function<Status(const Configuration& configuration, Words words)>;

  Subcommand Root() const {
    Subcommand root = Configured({.use = std::string(daemon_.service),
                                  .summary = "New generation action engine",
                                  .example = DirectExamples("")},
                                 [this](const Configuration& configuration, Words) {
                                   return Serve(configuration, RunMode::kService);
                                 });
    root.options = {ConfigOption(daemon_.program, "FWK_CONFIG")};
    return root;
  }

  // Reads the configuration as every command does, so that a faulty file is reported here too.
  Subcommand Version() const {
    Subcommand version = VersionCommand(installation::BuildVersion());
    version.run = [this, print = std::move(version.run)](const Arguments& arguments) {
      LoadConfiguration(daemon_.service, "version", arguments);
      return print(arguments);
    };
    return version;
  }

  Subcommand Action() const {
    return Configured(
        {.use = "action [start|stop]",
         .summary = "action server mode",
         .example = Examples({"action start", "action start --port 8080", "action stop"}),
         .check = OneOfWords({"start", "stop"})},
        ControlServer("action"));
  }

  Subcommand Trigger() const {
    return Configured({.use = "trigger [start|stop|reload]",
                       .summary = "trigger server mode",
                       .example = Examples({"trigger start", "trigger start --port 8080",
                                            "trigger stop", "trigger reload"}),
                       .check = OneOfWords({"start", "stop", "reload"})},
                      ControlServer("trigger"));
  }

  Subcommand Client() const {
    const std::string run = "client https://localhost:29451/action report";
    return Configured({.use = "client [URL] [action names|trigger data]",
                       .summary = "client mode",
                       .example = Examples({run, run + kRunOptionsExample}),
                       .check = AtLeastWords(1)},
                      [](const Configuration& configuration, Words words) {
                        return RunClient(configuration, words.front(), words.subspan(1));
                      });
  }

  Subcommand Direct() const {
    return Configured({.use = "direct [action file]",
                       .summary = "Direct mode",
                       .example = DirectExamples("direct "),
                       .check = AtLeastWords(1),
                       .hidden = true},
                      RunActionLocal);
  }

  Subcommand System() const {
    return Configured({.use = "system [action file]",
                       .summary = "system mode",
                       .example = Examples({"system components"}),
                       .check = AtLeastWords(1),
                       .hidden = true},
                      RunSystem);
  }

  Subcommand Password() const {
    return Configured({.use = "password [password]",
                       .summary = "password mode",
                       .check = AtLeastWords(1),
                       .hidden = true},
                      RunPassword);
  }

  // Gives `command` the options of its section of the configuration, and `work` to do.
  Subcommand Configured(Subcommand command, Work work) const {
    const std::string name(command.Name());
    command.options = OptionsOf(name);
    command.run = [this, name, work = std::move(work)](const Arguments& arguments) {
      return work(LoadConfiguration(daemon_.service, name, arguments), arguments.words);
    };
    return command;
  }

  // "start" means the program's own server, whichever of the two commands it follows.
  Work ControlServer(std::string_view section) const {
    return [this, section](const Configuration& configuration, Words words) -> Status {
      const std::string& verb = words.front();
      if (verb == "start") return Serve(configuration, RunMode::kForeground);
      SendServerCommand(configuration, section, verb == "stop" ? "server/stop" : "triggers/reload");
      return {};
    };
  }

  Status Serve(const Configuration& configuration, RunMode mode) const {
    return RunUntilSignalled(
        [&](const Context& context) { return daemon_.server(context, configuration, mode); });
  }

  std::string Examples(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += fmt::format("  {} {}\n", daemon_.service, line);
    return text;
  }

  std::string DirectExamples(const std::string& command) const {
    const std::string run = command + "report.acs";
    return Examples({run, run + kRunOptionsExample}) +
           fmt::format("  cat data.json | {} {} --payload -\n", daemon_.service, run) +
           Examples({run + " --payload - < data.json"});
  }

  static constexpr const char* kRunOptionsExample =
      " --payload data.json --tp Room=Hall --tv Level=3";

  const DaemonConfig& daemon_;
};

}  // namespace

int CommonMain(const DaemonConfig& daemon, Words words) {
  const Shell shell(daemon);
  return RunCommand(shell.Tree(), words) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace velmor::commands
