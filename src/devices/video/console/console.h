// The diagnosis console of the video manager: a tool for a person at a shell that lists USB video
// class cameras and test-streams them, and checks ONVIF cameras or switches their discovery mode.
// It prints its report on one stream and its problems as log lines on another, and reads no
// configuration.
//
//   console::Console console(std::cout, std::cerr);
//   return console.Check("--check-uvc-list", {});

#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "devices/video/uvc/uvc.h"
#include "net/onvif/device.h"
#include "net/onvif/records.h"

namespace velmor::console {

// The camera that an ONVIF command works on.
struct Onvif {
  std::string target_ip;  // A host, a host and port, or a whole device service address.
  std::string username;
  std::string password;
};

struct ConsoleOptions {
  uvc::BackendFactory uvc = uvc::Libuvc();
  Duration discovery_timeout = 5s;  // Of the WS-Discovery scan.
  Duration frame_timeout = 5s;      // For the first frame of a stream test.
};

// Used by one thread.
class Console {
 public:
  Console(std::ostream& report, std::ostream& log, ConsoleOptions options = {})
      : report_(report), log_(log), options_(std::move(options)) {}

  // Runs the sub-command `name` with the words after it, and gives the process's exit status: 0
  // when the command finished, 1 after a fatal message.
  int Check(std::string_view name, std::span<const std::string> args);

  // The profiles whose addresses a check asks for: those of one encoding, or all after a note.
  struct UriChoice {
    std::string_view heading;
    bool (*matches)(std::string_view encoding);
    std::string_view none_note;
  };

  // Writes a log line: the local date and time ("2006/01/02 15:04:05"), a blank and the message,
  // with a line end unless it has one.
  void Log(std::string_view message);

 private:
  // Each fails with the fatal message that ends the console.
  Status Run(std::string_view name, std::span<const std::string> args);
  Status RunDevice(std::string_view operation, std::span<const std::string> words);

  // Opens each camera in turn for `check`; one that does not open is logged and passed over.
  Status ForEachOpenCamera(const std::function<Status(uvc::Device& device)>& check);
  Status PrintUvc();
  Status RunUvcStreams();
  void PrintUvcFormatsFrames(uvc::Device& device);
  void CheckUvcStreamControls(uvc::Device& device);

  void List();
  Status Auto(const Onvif& target);
  Status SetDiscoverable(const Onvif& target, bool discoverable);

  std::vector<onvif::Device> Discover();
  // The camera of the scan whose device service is at `address`; fails with "not found".
  Result<onvif::Device> Find(const std::string& address);
  // That camera with the target's credentials.
  Result<onvif::Device> GetDevice(const Onvif& target);
  // The target's camera, or, when the scan did not find it, a record made from its address.
  onvif::Device GetOrMakeDevice(const Onvif& target);

  // Each ends with an empty line, also when it fails.
  void CheckDevice(const onvif::Device& device);
  void CheckDeviceInfo(const Context& context, const onvif::Device& device);
  // Takes the media service's address into `device`.
  Status CheckService(const Context& context, onvif::Device& device);
  Status CheckProfiles(const Context& context, const onvif::Device& device);
  Status CheckSnapshotUri(const Context& context, const onvif::Device& device);
  Status CheckStreamUri(const Context& context, const onvif::Device& device);
  using UriRequest = std::function<Result<onvif::MediaUri>(const std::string& token)>;
  Status CheckUris(const Context& context, const onvif::Device& device, const UriChoice& choice,
                   const UriRequest& request);

  void PrintDevice(int number, const onvif::Device& device);
  void PrintScopes(const std::vector<std::string>& scopes);
  void PrintService(int number, const onvif::Service& service);
  void PrintProfile(int number, const onvif::MediaProfile& profile);
  void PrintMediaUri(const std::string& token, const Result<onvif::MediaUri>& uri);

  std::ostream& report_;
  std::ostream& log_;
  ConsoleOptions options_;
};

}  // namespace velmor::console
