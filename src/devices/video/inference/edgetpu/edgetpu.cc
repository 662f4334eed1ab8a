/*
 * Binds four functions of the vendor's library at run time and turns its device list into plain
 * values or a delegate. Opening yields either all four functions or a runtime without any, and
 * each query tests for that first. Devices are listed anew at each query, not cached.
 */
#include "devices/video/inference/edgetpu/edgetpu.h"

#include <cstddef>

namespace velmor::inference {
namespace {

// The runtime's C interface, as it documents it.
struct DeviceRecord {
  int type;  // 0 for PCI, 1 for USB.
  const char* path;
};

struct OptionRecord {
  const char* name;
  const char* value;
};

using ListDevicesFunction = DeviceRecord*(size_t* count);
using FreeDevicesFunction = void(DeviceRecord* devices);
using CreateDelegateFunction = TfLiteDelegate*(int type, const char* name,
                                               const OptionRecord* options, size_t count);

constexpr int kPci = 0;
constexpr int kUsb = 1;

}  // namespace

struct EdgeTpuRuntime::Functions {
  SharedLibrary library;
  ListDevicesFunction* list_devices;
  FreeDevicesFunction* free_devices;
  CreateDelegateFunction* create_delegate;
  FreeDelegateFunction* free_delegate;

  // Frees the runtime's list when it goes.
  class DeviceList {
   public:
    explicit DeviceList(const Functions& functions)
        : free_(functions.free_devices), devices_(functions.list_devices(&count_)) {}
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() {
      if (devices_ != nullptr) free_(devices_);
    }

    // A null list counts as empty whatever count the runtime wrote, so a caller that stays below
    // Count() never indexes a null pointer.
    size_t Count() const { return devices_ == nullptr ? 0 : count_; }
    const DeviceRecord& operator[](size_t index) const { return devices_[index]; }

   private:
    FreeDevicesFunction* free_;
    // Must stay declared before devices_: members are initialised in this order, and list_devices
    // writes the count while devices_ is initialised. Declared after it, the count would be reset
    // to 0.
    size_t count_ = 0;
    DeviceRecord* devices_;
  };
};

std::string DeviceTypeToString(int type) {
  switch (type) {
    case kPci:
      return "PCI";
    case kUsb:
      return "USB";
    default:
      return "Unknown";
  }
}

const EdgeTpuRuntime& EdgeTpuRuntime::Installed() {
  static const EdgeTpuRuntime runtime = Open("libedgetpu.so.1");
  return runtime;
}

EdgeTpuRuntime EdgeTpuRuntime::Open(const std::string& path) {
  auto functions = [&]() -> Result<Functions> {
    SharedLibrary library = TRY(SharedLibrary::Open(path, {.keep_loaded = true}));
    auto* list_devices = TRY(library.Find<ListDevicesFunction>("edgetpu_list_devices"));
    auto* free_devices = TRY(library.Find<FreeDevicesFunction>("edgetpu_free_devices"));
    auto* create_delegate = TRY(library.Find<CreateDelegateFunction>("edgetpu_create_delegate"));
    auto* free_delegate = TRY(library.Find<FreeDelegateFunction>("edgetpu_free_delegate"));
    return Functions{std::move(library), list_devices, free_devices, create_delegate,
                     free_delegate};
  }();
  // The error is dropped here: a library that is absent and one that lacks a function both become
  // a null functions_.
  if (!functions) return EdgeTpuRuntime(nullptr);
  return EdgeTpuRuntime(std::make_shared<const Functions>(std::move(functions).Take()));
}

std::vector<EdgeTpu> EdgeTpuRuntime::EdgeTpus() const {
  std::vector<EdgeTpu> found;
  if (functions_ == nullptr) return found;
  const Functions::DeviceList devices(*functions_);
  for (size_t index = 0; index < devices.Count(); ++index) {
    const DeviceRecord& device = devices[index];
    // Copied into strings because the record goes back to the runtime when devices is destroyed. A
    // null path becomes empty, as std::string cannot be built from null.
    found.push_back({DeviceTypeToString(device.type), device.path == nullptr ? "" : device.path});
  }
  return found;
}

bool EdgeTpuRuntime::HasEdgeTpu() const {
  return functions_ != nullptr && Functions::DeviceList(*functions_).Count() > 0;
}

EdgeTpuRuntime::Delegate EdgeTpuRuntime::NewEdgeTpuDelegate() const {
  // Without a runtime the deleter holds a null function, but unique_ptr calls its deleter only for
  // a non-null pointer.
  Delegate delegate(nullptr, {functions_ == nullptr ? nullptr : functions_->free_delegate});
  if (functions_ == nullptr) return delegate;
  const Functions::DeviceList devices(*functions_);
  if (devices.Count() == 0) return delegate;
  // The path is borrowed from the list, so devices has to live until this call is over.
  delegate.reset(functions_->create_delegate(devices[0].type, devices[0].path, nullptr, 0));
  return delegate;
}

}  // namespace velmor::inference
