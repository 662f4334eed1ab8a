#include "devices/video/console/console.h"

#include <fmt/format.h>

#include "base/time.h"

namespace velmor::console {
namespace {

constexpr std::string_view kDiscoveryOn = "discovery-on";
constexpr std::string_view kDiscoveryOff = "discovery-off";

Onvif TargetOf(std::span<const std::string> words) {
  return {.target_ip = words[0], .username = words[1], .password = words[2]};
}

}  // namespace

int Console::Check(std::string_view name, std::span<const std::string> args) {
  const Status status = Run(name, args);
  if (status) return 0;
  Log(status.error().Text());
  return 1;
}

void Console::Log(std::string_view message) {
  const CivilTime now = Time::Now().Local().Civil();
  log_ << fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}", now.year, now.month, now.day,
                      now.hour, now.minute, now.second, message);
  if (!message.ends_with('\n')) log_ << '\n';
  log_.flush();
}

Status Console::Run(std::string_view name, std::span<const std::string> args) {
  if (name == "--check-uvc-list") return PrintUvc();
  if (name == "--check-uvc-streams") return RunUvcStreams();
  if (name == "--check-uvc-all") {
    TRY(PrintUvc());
    return RunUvcStreams();
  }
  if (name == "--check-onvif-list") {
    List();
    return {};
  }
  if (name == "--check-onvif-device") {
    if (args.size() < 3) {
      return Errorf("Please supply arguments, {} <ip> <username> <password>", name);
    }
    return Auto(TargetOf(args));
  }
  if (name == "--check-onvif-device-set") {
    if (args.size() < 4) {
      return Errorf("Please supply arguments, {} <ip> <username> <password> <set>", name);
    }
    if (args[3] != kDiscoveryOn && args[3] != kDiscoveryOff) {
      return Errorf("setting {} not support", args[3]);
    }
    return SetDiscoverable(TargetOf(args), args[3] == kDiscoveryOn);
  }
  if (name == "onvif") {
    if (args.empty()) return Error("Please supply arguments, onvif <ls|list|device>");
    if (args[0] == "ls" || args[0] == "list") {
      List();
      return {};
    }
    if (args[0] != "device") return {};
    if (args.size() < 2) {
      return Error("Please supply arguments, onvif device <operation> <ip> <username> <password>");
    }
    return RunDevice(args[1], args.subspan(2));
  }
  return Errorf("{} not support", name);
}

Status Console::RunDevice(std::string_view operation, std::span<const std::string> words) {
  const bool set = operation == "set";
  bool discoverable = false;
  if (set) {
    if (words.empty()) return Error("please specify the configuration you want to change");
    if (words[0] != kDiscoveryOn && words[0] != kDiscoveryOff) {
      return Errorf("configuration {} is not supported", words[0]);
    }
    discoverable = words[0] == kDiscoveryOn;
    words = words.subspan(1);
  }
  if (words.size() < 3) {
    return Errorf("Please supply arguments, onvif device {} <ip> <username> <password>",
                  set ? fmt::format("set {}", discoverable ? kDiscoveryOn : kDiscoveryOff)
                      : std::string(operation));
  }
  if (set) return SetDiscoverable(TargetOf(words), discoverable);
  return Auto(TargetOf(words));
}

}  // namespace velmor::console
