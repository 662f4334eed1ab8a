// The Edge TPU accelerators attached to this machine, through the vendor's runtime library, which
// is opened when first needed. A machine without the library has no accelerator.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/shared_library.h"
#include "value/record.h"

// The runtime hands out TensorFlow Lite delegates, which only the TensorFlow Lite core looks
// into.
struct TfLiteDelegate;

namespace velmor::inference {

struct EdgeTpu {
  std::string type;  // "PCI", "USB" or "Unknown".
  std::string path;  // The device as the runtime names it.

  bool operator==(const EdgeTpu&) const = default;
  static constexpr auto kFields =
      Fields(Field("Type", &EdgeTpu::type), Field("Path", &EdgeTpu::path));
};

// The runtime's name of a device type.
std::string DeviceTypeToString(int type);

class EdgeTpuRuntime {
 public:
  using FreeDelegateFunction = void(TfLiteDelegate*);

  // Frees a delegate through the runtime that made it.
  struct DelegateFreer {
    FreeDelegateFunction* free = nullptr;
    void operator()(TfLiteDelegate* delegate) const { free(delegate); }
  };
  using Delegate = std::unique_ptr<TfLiteDelegate, DelegateFreer>;

  // The runtime that the dynamic linker finds as "libedgetpu.so.1", opened at the first call and
  // kept for the life of the process.
  static const EdgeTpuRuntime& Installed();

  // The runtime in the library at `path`; one that cannot be opened, or lacks one of the
  // runtime's functions, lists no device.
  static EdgeTpuRuntime Open(const std::string& path);

  // In the runtime's order; empty when it reports none or the list cannot be read. Safe to call
  // from any thread.
  std::vector<EdgeTpu> EdgeTpus() const;
  bool HasEdgeTpu() const;

  // A delegate for the first device listed, or none when there is no device or the runtime
  // makes none. It must outlive every interpreter that it is handed to.
  Delegate NewEdgeTpuDelegate() const;

 private:
  struct Functions;

  explicit EdgeTpuRuntime(std::shared_ptr<const Functions> functions)
      : functions_(std::move(functions)) {}

  std::shared_ptr<const Functions> functions_;  // None without a usable library.
};

}  // namespace velmor::inference
