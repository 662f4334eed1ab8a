// Lists one PCI and one USB accelerator, and hands out delegates that take over the accelerator's
// operations of a compiled model and compute nothing. It records what is done to it, in order, so
// that a test can see when the interpreter let go of a delegate's kernels and when the delegate
// was freed: edgetpu_stand_in_events() gives the record as lines.

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tensorflow/lite/c/common.h"

namespace {

struct Device {
  int type;
  const char* path;
};

struct Option {
  const char* name;
  const char* value;
};

std::mutex mutex;
std::string events;

void Record(const std::string& event) {
  const std::lock_guard lock(mutex);
  events += event + "\n";
}

int kernel_token = 0;

void* InitKernel(TfLiteContext*, const char*, size_t) {
  Record("kernel made");
  return &kernel_token;
}

void FreeKernel(TfLiteContext*, void*) { Record("kernel freed"); }

TfLiteStatus InvokeKernel(TfLiteContext*, TfLiteNode*) { return kTfLiteOk; }

TfLiteRegistration Kernel() {
  TfLiteRegistration registration{};
  registration.init = InitKernel;
  registration.free = FreeKernel;
  registration.invoke = InvokeKernel;
  registration.custom_name = "edgetpu stand-in";
  registration.version = 1;
  return registration;
}

// Takes over the nodes of the accelerator's own operation.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteDelegate* delegate) {
  Record("prepared");
  TfLiteIntArray* plan = nullptr;
  if (context->GetExecutionPlan(context, &plan) != kTfLiteOk) return kTfLiteError;
  std::vector<int> claimed{0};  // A TfLiteIntArray: the count, then the node indices.
  for (int index = 0; index < plan->size; ++index) {
    TfLiteNode* node = nullptr;
    TfLiteRegistration* registration = nullptr;
    if (context->GetNodeAndRegistration(context, plan->data[index], &node, &registration) !=
        kTfLiteOk) {
      return kTfLiteError;
    }
    if (registration->custom_name != nullptr &&
        std::strcmp(registration->custom_name, "edgetpu-custom-op") == 0) {
      claimed.push_back(plan->data[index]);
    }
  }
  claimed[0] = static_cast<int>(claimed.size() - 1);
  if (claimed[0] == 0) return kTfLiteOk;
  return context->ReplaceNodeSubsetsWithDelegateKernels(
      context, Kernel(), reinterpret_cast<TfLiteIntArray*>(claimed.data()), delegate);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Device* edgetpu_list_devices(size_t* count) {
  *count = 2;
  return new Device[2]{{0, "/dev/apex_0"}, {1, "/sys/bus/usb/devices/2-1"}};
}

__attribute__((visibility("default"))) void edgetpu_free_devices(Device* devices) {
  delete[] devices;
}

__attribute__((visibility("default"))) TfLiteDelegate* edgetpu_create_delegate(
    int type, const char* name, const Option*, size_t option_count) {
  Record("delegate made for " + std::to_string(type) + " " + name + " with " +
         std::to_string(option_count) + " options");
  auto* delegate = new TfLiteDelegate{};
  delegate->Prepare = Prepare;
  delegate->flags = kTfLiteDelegateFlagsAllowDynamicTensors;
  return delegate;
}

__attribute__((visibility("default"))) void edgetpu_free_delegate(TfLiteDelegate* delegate) {
  Record("delegate freed");
  delete delegate;
}

// The events since the last call.
__attribute__((visibility("default"))) const char* edgetpu_stand_in_events() {
  static std::string taken;
  const std::lock_guard lock(mutex);
  taken = std::move(events);
  events.clear();
  return taken.c_str();
}
}
