// Cameras for the programs that use libuvc, described by the file that UVC_STAND_IN names, which
// is read again at each search and at each start of streaming, so that a test can change what a
// camera does while the program runs. Each line is one word and its values:
//
//   camera VID PID SERIAL PRODUCT...   a new camera ("-" for no serial number)
//   mjpeg WIDTH HEIGHT INTERVAL        a Motion JPEG frame size, its interval in 100 ns
//   picture PATH                       the frame that it sends, every 50 ms
//   lie MODE VALUE                     how it lies: "short" sends VALUE percent of each frame,
//                                      "slowstart" takes VALUE ms to start streaming, "late" calls
//                                      once more 100 ms after its stop; "none" is honest
//
// Frames are delivered on a thread of the stand-in, as the library's own thread would.

#include <libuvc/libuvc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kFrameGap = 50ms;
constexpr auto kLateCall = 100ms;

struct FrameSize {
  int width = 0;
  int height = 0;
  uint32_t interval = 0;
};

struct Camera {
  int vendor = 0;
  int product = 0;
  std::string serial;
  std::string name;
  std::vector<FrameSize> sizes;
  std::string picture;
  std::string lie = "none";
  long value = 0;
};

std::vector<Camera> ReadCameras() {
  std::vector<Camera> cameras;
  const char* path = std::getenv("UVC_STAND_IN");
  if (path == nullptr) return cameras;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "camera") {
      Camera camera;
      std::string vendor;
      std::string product;
      words >> vendor >> product >> camera.serial;
      if (camera.serial == "-") camera.serial.clear();
      camera.vendor = std::stoi(vendor, nullptr, 16);
      camera.product = std::stoi(product, nullptr, 16);
      std::getline(words >> std::ws, camera.name);
      cameras.push_back(camera);
    } else if (cameras.empty()) {
      continue;
    } else if (key == "mjpeg") {
      FrameSize size;
      words >> size.width >> size.height >> size.interval;
      cameras.back().sizes.push_back(size);
    } else if (key == "picture") {
      std::string picture;
      words >> picture;
      std::ifstream bytes(picture, std::ios::binary);
      cameras.back().picture.assign(std::istreambuf_iterator<char>(bytes), {});
    } else if (key == "lie") {
      words >> cameras.back().lie >> cameras.back().value;
    }
  }
  return cameras;
}

// A stream of the library: the thread that delivers its frames.
struct Stream {
  std::thread thread;
  std::atomic<bool> stop = false;
};

void SendFrame(uvc_frame_callback_t* callback, void* user, std::string bytes, uint32_t sequence) {
  uvc_frame_t frame{};
  frame.data = bytes.data();
  frame.data_bytes = bytes.size();
  frame.frame_format = UVC_FRAME_FORMAT_MJPEG;
  frame.sequence = sequence;
  callback(&frame, user);
}

}  // namespace

struct uvc_context {};

struct uvc_device {
  Camera camera;
  std::atomic<int> references = 1;
};

struct uvc_device_handle {
  uvc_device* device = nullptr;
  std::vector<uvc_format_desc_t> formats;  // One, of Motion JPEG.
  std::vector<uvc_frame_desc_t> frames;
  std::unique_ptr<Stream> stream;
  uvc_frame_callback_t* late_callback = nullptr;
  void* late_user = nullptr;
};

extern "C" {

__attribute__((visibility("default"))) uvc_error_t uvc_init(uvc_context_t** context,
                                                            libusb_context*) {
  *context = new uvc_context;
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) void uvc_exit(uvc_context_t* context) { delete context; }

__attribute__((visibility("default"))) uvc_error_t uvc_find_devices(uvc_context_t*,
                                                                    uvc_device_t*** list,
                                                                    int vendor, int product,
                                                                    const char* serial) {
  std::vector<uvc_device_t*> found;
  for (const Camera& camera : ReadCameras()) {
    if ((vendor == 0 || vendor == camera.vendor) && (product == 0 || product == camera.product) &&
        (serial == nullptr || camera.serial == serial)) {
      found.push_back(new uvc_device{.camera = camera});
    }
  }
  if (found.empty()) return UVC_ERROR_NO_DEVICE;
  *list = static_cast<uvc_device_t**>(std::calloc(found.size() + 1, sizeof(uvc_device_t*)));
  std::copy(found.begin(), found.end(), *list);
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) void uvc_unref_device(uvc_device_t* device) {
  if (--device->references == 0) delete device;
}

__attribute__((visibility("default"))) void uvc_free_device_list(uvc_device_t** list,
                                                                 uint8_t unreference) {
  if (unreference != 0) {
    for (uvc_device_t** entry = list; *entry != nullptr; ++entry) uvc_unref_device(*entry);
  }
  std::free(list);
}

__attribute__((visibility("default"))) uvc_error_t uvc_find_device(uvc_context_t* context,
                                                                   uvc_device_t** device,
                                                                   int vendor, int product,
                                                                   const char* serial) {
  uvc_device_t** list = nullptr;
  const uvc_error_t found = uvc_find_devices(context, &list, vendor, product, serial);
  if (found != UVC_SUCCESS) return found;
  *device = list[0];
  for (uvc_device_t** other = list + 1; *other != nullptr; ++other) uvc_unref_device(*other);
  std::free(list);
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) uvc_error_t uvc_get_device_descriptor(
    uvc_device_t* device, uvc_device_descriptor_t** descriptor) {
  const Camera& camera = device->camera;
  *descriptor = new uvc_device_descriptor_t{
      .idVendor = static_cast<uint16_t>(camera.vendor),
      .idProduct = static_cast<uint16_t>(camera.product),
      .serialNumber = camera.serial.empty() ? nullptr : strdup(camera.serial.c_str()),
      .product = camera.name.empty() ? nullptr : strdup(camera.name.c_str())};
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) void uvc_free_device_descriptor(
    uvc_device_descriptor_t* descriptor) {
  std::free(const_cast<char*>(descriptor->serialNumber));
  std::free(const_cast<char*>(descriptor->product));
  delete descriptor;
}

__attribute__((visibility("default"))) uvc_error_t uvc_open(uvc_device_t* device,
                                                            uvc_device_handle_t** handle) {
  auto* opened = new uvc_device_handle{.device = device};
  ++device->references;
  opened->frames.resize(device->camera.sizes.size());
  for (size_t index = 0; index < opened->frames.size(); ++index) {
    const FrameSize& size = device->camera.sizes[index];
    uvc_frame_desc_t& frame = opened->frames[index];
    frame.bDescriptorSubtype = UVC_VS_FRAME_MJPEG;
    frame.bFrameIndex = static_cast<uint8_t>(index + 1);
    frame.wWidth = static_cast<uint16_t>(size.width);
    frame.wHeight = static_cast<uint16_t>(size.height);
    frame.dwDefaultFrameInterval = size.interval;
    frame.next = index + 1 < opened->frames.size() ? &opened->frames[index + 1] : nullptr;
  }
  opened->formats.resize(1);
  opened->formats[0].bDescriptorSubtype = UVC_VS_FORMAT_MJPEG;
  opened->formats[0].bFormatIndex = 1;
  opened->formats[0].frame_descs = opened->frames.empty() ? nullptr : opened->frames.data();
  *handle = opened;
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) void uvc_stop_streaming(uvc_device_handle_t* handle) {
  if (!handle->stream) return;
  handle->stream->stop = true;
  handle->stream->thread.join();
  handle->stream.reset();
  if (handle->late_callback != nullptr) {
    // A library that calls once more after its stop, from a thread of its own.
    std::thread([callback = handle->late_callback, user = handle->late_user,
                 picture = handle->device->camera.picture] {
      std::this_thread::sleep_for(kLateCall);
      SendFrame(callback, user, picture, 0);
    }).detach();
    handle->late_callback = nullptr;
  }
}

__attribute__((visibility("default"))) void uvc_close(uvc_device_handle_t* handle) {
  uvc_stop_streaming(handle);
  uvc_unref_device(handle->device);
  delete handle;
}

__attribute__((visibility("default"))) const uvc_format_desc_t* uvc_get_format_descs(
    uvc_device_handle_t* handle) {
  return handle->formats.data();
}

__attribute__((visibility("default"))) uvc_error_t uvc_get_stream_ctrl_format_size(
    uvc_device_handle_t* handle, uvc_stream_ctrl_t* control, enum uvc_frame_format format,
    int width, int height, int fps) {
  for (const uvc_frame_desc_t& frame : handle->frames) {
    const uint32_t rate =
        frame.dwDefaultFrameInterval == 0 ? 0 : 10'000'000 / frame.dwDefaultFrameInterval;
    if (format == UVC_FRAME_FORMAT_MJPEG && frame.wWidth == width && frame.wHeight == height &&
        (fps == 0 || rate == static_cast<uint32_t>(fps))) {
      *control = uvc_stream_ctrl_t{.bFormatIndex = 1,
                                   .bFrameIndex = frame.bFrameIndex,
                                   .dwFrameInterval = frame.dwDefaultFrameInterval};
      return UVC_SUCCESS;
    }
  }
  return UVC_ERROR_INVALID_MODE;
}

__attribute__((visibility("default"))) uvc_error_t uvc_start_streaming(
    uvc_device_handle_t* handle, uvc_stream_ctrl_t*, uvc_frame_callback_t* callback, void* user,
    uint8_t) {
  if (handle->stream) return UVC_ERROR_BUSY;
  Camera camera = handle->device->camera;
  for (const Camera& now : ReadCameras()) {
    if (now.serial == camera.serial) camera = now;
  }
  if (camera.lie == "slowstart")
    std::this_thread::sleep_for(std::chrono::milliseconds(camera.value));
  if (camera.lie == "late") {
    handle->late_callback = callback;
    handle->late_user = user;
  }
  handle->stream = std::make_unique<Stream>();
  handle->stream->thread = std::thread([stream = handle->stream.get(), camera, callback, user] {
    std::string frame = camera.picture;
    if (camera.lie == "short") frame.resize(frame.size() * camera.value / 100);
    for (uint32_t sequence = 0; !stream->stop; ++sequence) {
      std::this_thread::sleep_for(kFrameGap);
      if (!stream->stop) SendFrame(callback, user, frame, sequence);
    }
  });
  return UVC_SUCCESS;
}

__attribute__((visibility("default"))) void uvc_print_diag(uvc_device_handle_t* handle,
                                                           FILE* stream) {
  std::fprintf(stream, "stand-in camera %s\n", handle->device->camera.serial.c_str());
}

}  // extern "C"
