// A camera of the video manager by itself, made from an entry as the video manager makes it, for
// trying it with real peers. Prints one JSON object on standard output; the log goes to standard
// error.
//
//   camera_rig [OPTION...] COMMAND [ARGUMENT...]
//
// Options: --entry JSON (a stored manual entry: Type, Target, DeviceId), --user NAME and
// --password TEXT (stored as the camera's properties, the password sealed as clients seal it),
// --capture-type N, --interval SECONDS, --profile ID, --property NAME=VALUE.
//
// Commands:
//   snapshot [FILE]                   one picture on demand, written to FILE when given
//   capture SECONDS FOLDER [DELAY_MS]  captures, keeping each picture below FOLDER as the data
//                                      processor does (each taking DELAY_MS), then removes the
//                                      camera and tells how long that took
//   record SECONDS FOLDER [FILE]      one recording on demand, into FOLDER (an automated name
//                                     when FILE is not given)
//   test                              the camera's self-test
//   discover SECONDS                  a WS-Discovery scan with that window; needs no entry
//   onvif OPERATION [ARGUMENT...]     one operation of an ONVIF camera's core

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "base/image/format.h"
#include "base/numbers.h"
#include "devices/video/cameras/onvif/onvif_camera.h"
#include "devices/video/component/component.h"
#include "devices/video/media/device_snapshot.h"
#include "net/onvif/discovery.h"
#include "net/onvif/soap.h"
#include "platform/installation/keys.h"
#include "platform/log/manager.h"
#include "value/json.h"

namespace velmor::video {
namespace {

// Turns the command line into Options, then into a camera and one command, whose result travels
// back to main as a Value. main prints that value or an object with the key Error, and the exit
// code tells which. Run sends discover off before an entry is needed, and capture before the
// stored properties are applied, because Capture hands them to a component; the remaining commands
// get a camera that already has them. What a camera can do is found by dynamic_cast, so one that
// lacks an ability ends in an error.
struct Options {
  ManualEntry entry;
  std::optional<std::string> user;
  std::optional<std::string> password;
  CameraInfo info{.capture_type = CaptureType::kPicture, .interval = 1};
  bool has_info = false;
  std::vector<std::string> arguments;
};

// Reads options up to the first word without "--"; everything from there belongs to the command,
// so an option placed after the command is not parsed here. For example, "--interval 5 capture 10
// pictures" gives interval 5 and the arguments capture, 10 and pictures, with the command at index
// 0.
Result<Options> ParseOptions(int count, char** values) {
  Options options;
  for (int index = 1; index < count; ++index) {
    const std::string_view option = values[index];
    const bool has_value = index + 1 < count;
    if (!option.starts_with("--")) {
      options.arguments.assign(values + index, values + count);
      return options;
    }
    // This comes before the option's name is looked at, so an unknown option in last place is
    // reported as needing a value.
    if (!has_value) return Errorf("{} needs a value", option);
    // Steps over the value, so a value that itself begins with "--" is not taken for an option.
    const std::string value = values[++index];
    if (option == "--entry") {
      options.entry = TRY(json::Decode<ManualEntry>(value), "--entry");
    } else if (option == "--user") {
      options.user = value;
    } else if (option == "--password") {
      options.password = value;
    } else if (option == "--capture-type") {
      options.info.capture_type = static_cast<CaptureType>(TRY(ParseInt(value)));
      options.has_info = true;
    } else if (option == "--interval") {
      options.info.interval = TRY(ParseInt(value));
      options.has_info = true;
    } else if (option == "--profile") {
      options.info.profile_to_use = value;
      options.has_info = true;
    } else if (option == "--property") {
      // The first equals sign splits the text, so a value may contain more of them: "A=b=c" gives
      // the name A and the value b=c.
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return Error("--property needs NAME=VALUE");
      options.info.properties.push_back(
          {.name = value.substr(0, equals), .value = value.substr(equals + 1)});
      options.has_info = true;
    } else {
      return Errorf("unknown option {}", option);
    }
  }
  // Reached when the words run out before a command, also when there are none. A successful result
  // therefore has at least one argument, which Run relies on when it takes the front.
  return Error("no command");
}

// Gives nothing when no option touched the info, and callers then leave the camera's own info
// alone. One such option is enough to send the whole info: with --user alone, the default capture
// type and the interval of 1 go along.
Result<std::optional<CameraInfo>> StoredInfo(const Options& options, const Camera& camera) {
  if (!options.has_info && !options.user && !options.password) return std::nullopt;
  CameraInfo info = options.info;
  // The id comes from the camera that was made, since no option sets it.
  info.device_id = camera.Info().device_id;
  if (options.user) info.properties.push_back({.name = "User", .value = *options.user});
  // The password stays as typed in Options and is encrypted only here; if that fails, the command
  // ends before the camera or component gets any info.
  if (options.password) {
    info.properties.push_back(
        {.name = "Password", .value = TRY(installation::EncryptPassword(*options.password))});
  }
  return info;
}

// ConvertFrom gives null for a type that has no device entry, and that becomes an error here.
// Without --entry, a default ManualEntry takes the same path.
Result<CameraPointer> MakeCamera(const Options& options) {
  const std::unique_ptr<DeviceEntry> entry = ConvertFrom(options.entry);
  if (entry == nullptr)
    return Errorf("no camera is made for entries of type {}", options.entry.type);
  return NewCamera(*entry);
}

// The format is read from the picture's bytes, not from a file name, so it is known even when no
// FILE was given.
Value DescribeSnapshot(const Snapshot& snapshot) {
  const image::Size size = snapshot.WidthHeight();
  return Object{{"Bytes", static_cast<int64_t>(snapshot.bytes.size())},
                {"Format", std::string(image::UsualExtension(snapshot.bytes))},
                {"Width", size.width},
                {"Height", size.height}};
}

Result<Value> Snapshot(const Context& context, Camera& camera, const Options& options) {
  auto* capable = dynamic_cast<SnapshotCapable*>(&camera);
  if (capable == nullptr) return Error("the camera takes no snapshots");
  // The type needs its namespace here, because this function has the same name and hides it.
  const video::Snapshot snapshot = TRY(capable->TakeSnapshot(context, {}));
  // Writing comes before describing, so a file that cannot be written ends the command with an
  // error instead of a description.
  if (options.arguments.size() > 1) TRY(WriteFile(options.arguments[1], snapshot.bytes));
  return DescribeSnapshot(snapshot);
}

// Keeps each picture as the data processor does, and counts them.
class SavingObserver final : public EventObserver {
 public:
  SavingObserver(std::string folder, Duration delay) : delay_(delay) { media_.dir = folder; }

  // Saving and the delay happen before the lock is taken, so a slow picture does not hold up
  // Describe or another notification. A picture is counted only once its delay is over, and a
  // failed save is kept as text rather than ending the capture.
  void OnNotify(const Event& event) override {
    video::Snapshot snapshot = event.payload.snapshot;
    Result<std::string> path = SaveDeviceSnapshot({}, event.From(), snapshot, media_);
    std::this_thread::sleep_for(delay_);
    const std::lock_guard lock(mutex_);
    if (path) {
      files_.push_back(std::move(*path));
    } else {
      errors_.push_back(path.error().Text());
    }
  }

  Value Describe() const {
    const std::lock_guard lock(mutex_);
    return Object{{"Pictures", static_cast<int64_t>(files_.size())},
                  {"Files", Value(files_)},
                  {"Errors", Value(errors_)}};
  }

 private:
  MediaSettings media_;
  Duration delay_;
  // Guards files_ and errors_, which notifications fill while another thread may describe them. It
  // is mutable so that the const Describe can lock it.
  mutable std::mutex mutex_;
  TextList files_;
  TextList errors_;
};

Result<Value> Capture(CameraPointer camera, const Options& options) {
  // The count includes the command itself, so 3 means that both SECONDS and FOLDER are there.
  if (options.arguments.size() < 3) return Error("capture SECONDS FOLDER [DELAY_MS]");
  const int64_t seconds = TRY(ParseInt(options.arguments[1]));
  const int64_t delay = options.arguments.size() > 3 ? TRY(ParseInt(options.arguments[3])) : 0;
  auto observer =
      std::make_shared<SavingObserver>(options.arguments[2], std::chrono::milliseconds(delay));
  CameraComponent component;
  // The observer and the stored info are in place before the camera is added and capturing is
  // switched on, so the first picture already meets both.
  component.SetDataEventObserver(observer);
  const std::string id = camera->Info().device_id;
  if (const auto info = TRY(StoredInfo(options, *camera))) component.SetCameraInfo(*info);
  component.AddCamera(id, camera);
  camera->Capture(true);
  // This thread only waits here; the pictures reach the observer through its OnNotify.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));

  // Times the removal alone, without the seconds of capturing. With a DELAY_MS of 2000, a figure
  // near that suggests that the removal waited for a picture still being handled.
  const Duration started = Clock::System().Elapsed();
  component.RemoveCamera(id);
  const Duration removal = Clock::System().Elapsed() - started;
  // Described after the removal, so that pictures finished while it ran are counted too.
  Value result = observer->Describe();
  result.Set("RemovalMilliseconds",
             std::chrono::duration_cast<std::chrono::milliseconds>(removal).count());
  // The pointer held here keeps the camera usable after the component has let go of it.
  result.Set("Enabled", camera->Settings().enabled);
  return result;
}

Result<Value> Record(const Context& context, Camera& camera, const Options& options) {
  if (options.arguments.size() < 3) return Error("record SECONDS FOLDER [FILE]");
  auto* capable = dynamic_cast<VideoCapable*>(&camera);
  if (capable == nullptr) return Error("the camera records no video");
  const int64_t seconds = TRY(ParseInt(options.arguments[1]));
  const std::string file = options.arguments.size() > 3 ? options.arguments[3] : "";
  // The clock runs around the whole call, so Milliseconds also holds what the camera needs besides
  // the requested seconds.
  const Duration started = Clock::System().Elapsed();
  const video::Video video = TRY(
      capable->RecordVideo(context, {}, std::chrono::seconds(seconds), options.arguments[2], file));
  const Duration took = Clock::System().Elapsed() - started;
  // The size is taken from the file at the returned name, so a recording that left no file there
  // ends in an error.
  return Object{
      {"Filename", video.filename},
      {"Bytes", static_cast<int64_t>(TRY(Stat(video.filename)).size)},
      {"Milliseconds", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}};
}

// A routine that fails is still a result: it is printed with its failure and the exit code stays
// 0. Only a camera without a self-test, or a result that cannot be encoded, gives an error.
Result<Value> SelfTest(const Context& context, Camera& camera) {
  auto* testable = dynamic_cast<Testable*>(&camera);
  if (testable == nullptr) return Error("the camera has no self-test");
  const std::optional<TestRoutineFailure> failure = testable->RunTestRoutine(context);
  // Encoding and parsing again turns the struct into a Value with the field names that its JSON
  // encoding uses.
  return json::Parse(TRY(json::Encode(TestRoutineResult{!failure, failure})));
}

Value DescribeDevice(const onvif::Device& device) {
  return Object{
      {"Id", device.id},
      {"Name", device.name},
      {"XAddr", device.xaddr},
      {"MediaAddr", device.media_addr},
      {"Reachable", device.reachable},
      {"Source", device.source},
      {"OffsetSeconds", std::chrono::duration_cast<std::chrono::seconds>(device.offset).count()}};
}

Result<Value> Discover(const Context& context, const Options& options) {
  if (options.arguments.size() < 2) return Error("discover SECONDS");
  onvif::Discovery discovery;
  // The window may be a fraction of a second: "1.25" becomes 1250 milliseconds, and anything below
  // a millisecond is cut off.
  discovery.SetTimeout(std::chrono::milliseconds(
      static_cast<int64_t>(TRY(ParseFloat(options.arguments[1])) * 1000)));
  const Duration started = Clock::System().Elapsed();
  List devices;
  for (const onvif::Device& device : discovery.Scan(context)) {
    devices.push_back(DescribeDevice(device));
  }
  TextList errors;
  // Errors are listed beside the devices, so a scan that partly failed still shows what it found.
  for (const Error& error : discovery.LastScanErrors()) errors.push_back(error.Text());
  return Object{
      {"Devices", std::move(devices)},
      {"Errors", Value(errors)},
      {"Seconds", std::chrono::duration<double>(Clock::System().Elapsed() - started).count()}};
}

Value DescribeProfiles(const std::vector<OnvifProfile>& profiles) {
  List list;
  for (const OnvifProfile& profile : profiles) {
    list.push_back(Object{
        {"Id", profile.Id()}, {"Name", profile.name}, {"Description", profile.Description()}});
  }
  return list;
}

// A missing argument reads as empty text, so operations pass that on instead of reading past the
// end. Index 0 is the command, 1 the operation and 2 the operation's first argument.
std::string Argument(const Options& options, size_t index) {
  return index < options.arguments.size() ? options.arguments[index] : std::string();
}

// Operations go either through the core, which keeps the camera's state, or straight to its
// device.
Result<Value> Onvif(const Context& context, Camera& camera, const Options& options) {
  auto* onvif = dynamic_cast<OnvifCamera*>(&camera);
  if (onvif == nullptr) return Error("not an ONVIF camera");
  OnvifCore& core = *onvif->Core();
  const std::string operation = Argument(options, 1);
  // Taken before the operation runs. CheckReachable and Setup ask the core again afterwards, so
  // that they describe the device as it is then.
  const onvif::Device device = core.Device();
  if (operation == "CheckReachable") {
    const bool reachable = core.CheckReachable(context);
    return Object{{"Reachable", reachable}, {"Device", DescribeDevice(core.Device())}};
  }
  if (operation == "CheckReadSystemAccess") {
    TRY(core.CheckReadSystemAccess(context));
    // An empty object tells of success where there is nothing to report.
    return Object{};
  }
  if (operation == "Setup") {
    TRY(core.Setup(context));
    return DescribeDevice(core.Device());
  }
  if (operation == "FetchOnvifProfiles") {
    return DescribeProfiles(TRY(core.FetchOnvifProfiles(context)));
  }
  if (operation == "ListCameraProfiles") {
    // The profiles are fetched first, and a failure is ignored so that the camera's list is
    // printed either way.
    core.GetCachedOnvifProfiles(context, true).status.Ignore();
    return json::Parse(TRY(json::Encode(onvif->ListCameraProfiles())));
  }
  if (operation == "StreamVideo") return Object{{"RTSP", TRY(onvif->StreamVideo()).rtsp}};
  if (operation == "GetInformation") {
    const onvif::DeviceInformation information = TRY(device.GetInformation(context));
    return Object{{"Manufacturer", information.manufacturer},
                  {"Model", information.model},
                  {"FirmwareVersion", information.firmware_version},
                  {"SerialNumber", information.serial_number},
                  {"HardwareId", information.hardware_id}};
  }
  if (operation == "GetServices") {
    List services;
    for (const onvif::Service& service : TRY(device.GetServices(context))) {
      services.push_back(Object{{"Namespace", service.namespace_uri}, {"XAddr", service.xaddr}});
    }
    return services;
  }
  if (operation == "GetScopes") return Value(TRY(device.GetScopes(context)));
  if (operation == "GetDiscoveryMode") return Value(TRY(device.GetDiscoveryMode(context)));
  if (operation == "SetDiscoveryMode") {
    TRY(device.SetDiscoveryMode(context, Argument(options, 2)));
    return Object{};
  }
  if (operation == "GetHostname") {
    const onvif::HostnameInformation hostname = TRY(device.GetHostname(context));
    return Object{{"Name", hostname.name}, {"FromDHCP", hostname.from_dhcp}};
  }
  if (operation == "GetWsdlUrl") return Value(TRY(device.GetWsdlUrl(context)));
  if (operation == "GetSystemDateAndTime") {
    const onvif::SystemDateTime time = TRY(device.GetSystemDateAndTime(context));
    return Object{{"DateTimeType", time.date_time_type},
                  {"UTC", FormatRfc3339(time.utc_date_time.ToTime())}};
  }
  if (operation == "GetProfiles") {
    List profiles;
    for (const onvif::MediaProfile& profile : TRY(device.GetProfiles(context))) {
      profiles.push_back(Object{{"Token", profile.token},
                                {"Name", profile.name},
                                {"Encoding", profile.video_encoder_config.encoding},
                                {"Resolution", profile.video_encoder_config.resolution.String()}});
    }
    return profiles;
  }
  if (operation == "GetMediaServiceCapabilities") {
    return json::Parse(TRY(device.GetMediaServiceCapabilities(context)).String());
  }
  // Both calls give a MediaUri, so they share the output; argument 2 is passed to either, and only
  // the stream's call names a protocol.
  if (operation == "GetSnapshotURI" || operation == "GetStreamURI") {
    const onvif::MediaUri uri =
        operation == "GetSnapshotURI"
            ? TRY(device.GetSnapshotUri(context, Argument(options, 2)))
            : TRY(device.GetStreamUri(context, Argument(options, 2), "RTSP"));
    return Object{{"Uri", uri.uri}, {"Timeout", uri.timeout}};
  }
  if (operation == "GetCapabilities") {
    const onvif::DeviceCapabilities capabilities = TRY(device.GetCapabilities(context));
    Object events;
    for (const auto& [name, on] : capabilities.events) events.emplace(name, on);
    return Object{{"Events", std::move(events)}};
  }
  if (operation == "GetServiceCapabilities") {
    const onvif::DeviceServiceCapabilities capabilities =
        TRY(device.GetServiceCapabilities(context));
    return Object{{"UsernameToken", capabilities.security.username_token},
                  {"HttpDigest", capabilities.security.http_digest}};
  }
  if (operation == "GetCCapabilities") {
    const onvif::Capabilities capabilities = TRY(device.GetCCapabilities(context, 0));
    return Object{{"MediaXAddr", capabilities.media.xaddr},
                  {"ImagingXAddr", capabilities.imaging.xaddr}};
  }
  // Also reached when no operation was given, since its name is then empty.
  return Errorf("unknown operation {}", operation);
}

Result<Value> Run(int count, char** values) {
  const Options options = TRY(ParseOptions(count, values));
  const Context context;
  const std::string& command = options.arguments.front();
  if (command == "discover") return Discover(context, options);

  CameraPointer camera = TRY(MakeCamera(options));
  if (command == "capture") return Capture(camera, options);
  // Applied before any of the commands below, so that the camera has its user and password when it
  // is first asked for something.
  if (const auto info = TRY(StoredInfo(options, *camera))) camera->SetCameraInfo(*info);
  if (command == "snapshot") return Snapshot(context, *camera, options);
  if (command == "record") return Record(context, *camera, options);
  if (command == "test") return SelfTest(context, *camera);
  if (command == "onvif") return Onvif(context, *camera, options);
  return Errorf("unknown command {}", command);
}

}  // namespace
}  // namespace velmor::video

int main(int count, char** values) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  // The manager lives until main returns, so it outlasts everything that logs through it. Its
  // output goes to standard error, which leaves standard output to the JSON object alone.
  log::Manager manager;
  manager.SetRootLogger(log::Level::kTrace, {"stderr"});
  log::SetProcessLogger(manager.NewLogger("video"));
  video::TraceSoapExchanges();

  const Result<Value> result = video::Run(count, values);
  if (!result) {
    // Failures are printed on standard output as well, so a caller parses one object in either
    // case; "{}" stands in if encoding fails.
    fmt::print("{}\n", json::Encode(Object{{"Error", result.error().Text()}}).value_or("{}"));
    return 1;
  }
  fmt::print("{}\n", json::Encode(*result).value_or("{}"));
  return 0;
}
