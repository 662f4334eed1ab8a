/*
 * Turns a verb into changes of a systemd unit file and calls of systemctl. ControlService builds a
 * Unit for the one call, and Perform picks the steps: install and uninstall change the file and
 * inform systemd, while the other verbs are passed on. When the host has no systemctl function,
 * the file is still written or removed, but start, stop and restart fail.
 */
#include "platform/daemon/system_service.h"

#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/program_path.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor {
namespace {

// The placeholders take, in order, the description, the escaped executable and the service name.
// The minus before the environment file's path lets the service start without that file.
constexpr std::string_view kUnitTemplate = R"([Unit]
Description={}
After=network.target

[Service]
ExecStart="{}"
Restart=always
RestartSec=5
EnvironmentFile=-/etc/default/{}

[Install]
WantedBy=multi-user.target
)";

Status RunSystemctl(const std::vector<std::string>& arguments) {
  // Both outputs are captured together, so that what systemctl prints on its error stream ends up
  // in the message.
  Command command{.arguments = arguments, .combine_outputs = true};
  command.arguments.insert(command.arguments.begin(), "systemctl");
  const ProcessOutput outcome = TRY(CaptureProcess(Context(), command));
  if (outcome.exit.Succeeded()) return {};
  return Errorf("systemctl: {}: {}", outcome.exit.Text(), TrimSpace(outcome.output));
}

// Keeps a path whole and unexpanded between the double quotes of a unit's command line.
std::string EscapeForUnit(std::string_view path) {
  std::string escaped;
  for (const char c : path) {
    // In a unit file a percent sign begins a specifier and is doubled to stand for itself: /opt/my
    // 100%/x becomes /opt/my 100%%/x. Quotes and backslashes get a backslash, or they would end
    // the quoted path or alter it.
    if (c == '%') escaped += '%';
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

class Unit {
 public:
  Unit(const ServiceIdentity& service, const ServiceHost& host)
      : service_(service),
        host_(host),
        name_(fmt::format("{}.service", service.name)),
        path_(JoinPath(host.unit_folder, name_)) {}

  Status Perform(std::string_view verb) const {
    if (verb == "install") return Install();
    if (verb == "uninstall") return Uninstall();
    // Verbs are checked before anything is run, so an unknown one never reaches systemctl.
    if (verb != "start" && verb != "stop" && verb != "restart") {
      return Errorf("Unknown action {}", verb);
    }
    if (!host_.systemctl) return Error("the host's services are out of reach below LOOMIX_ROOT");
    return host_.systemctl({std::string(verb), name_});
  }

 private:
  Status Install() const {
    if (PathExists(path_)) return Errorf(kErrExists, "already installed: {}", path_);
    TRY(MakeFolders(host_.unit_folder));
    TRY(ReplaceFile(path_, fmt::format(kUnitTemplate, service_.description,
                                       EscapeForUnit(host_.executable), service_.name)));

    // The file has to be in place before the reload, and the reload comes before enabling, so that
    // systemd knows the unit by then.
    Status enabled = Inform({"daemon-reload"});
    if (enabled) enabled = Inform({"enable", name_});
    if (!enabled) Remove(path_).Ignore();  // So that installing can be tried again.
    return enabled;
  }

  Status Uninstall() const {
    if (!PathExists(path_)) return Errorf(kErrNotFound, "not installed: {}", path_);
    // Disabling comes first because systemctl reads the unit's [Install] section to find the links
    // to remove. If it fails, the file stays and uninstalling can be repeated.
    TRY(Inform({"disable", name_}));
    TRY(Remove(path_));
    return Inform({"daemon-reload"});
  }

  // Tells systemd of a change, if the unit is one of its own.
  Status Inform(const std::vector<std::string>& arguments) const {
    return host_.systemctl ? host_.systemctl(arguments) : Status();
  }

  // Both are references, so the identity and the host must outlive the Unit. In ControlService it
  // is a temporary within one statement.
  const ServiceIdentity& service_;
  const ServiceHost& host_;
  const std::string name_;
  const std::string path_;
};

}  // namespace

Result<ServiceHost> ServiceHost::Current() {
  ServiceHost host;
  host.unit_folder = installation::Path("/etc/systemd/system");
  host.executable = TRY(ProgramPath());
  if (!installation::IsRootMoved()) host.systemctl = RunSystemctl;
  return host;
}

Status ControlService(const ServiceIdentity& service, std::string_view verb,
                      const Result<ServiceHost>& host) {
  // A host that could not be determined is reported with the same prefix as a verb that failed.
  TRY(host ? Unit(service, *host).Perform(verb) : host.error(), "Failed to {} {}", verb,
      service.display_name);
  return {};
}

}  // namespace velmor
