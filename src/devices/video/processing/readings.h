// The video manager's readings on their way to the trigger manager: each value is filed under the
// oldest binding of its camera and kind, enabled or not, and posted over HTTPS before the capture
// task goes on, so a camera's readings arrive in the order in which its pictures gave them.

#pragma once

#include "base/context.h"
#include "devices/common/delivery/reading_poster.h"
#include "devices/common/store/binding_store.h"
#include "devices/video/processing/data_processor.h"
#include "devices/video/settings/configuration.h"

namespace velmor::video {

// Trusts only the platform certificate of the listener's folder, which names 127.0.0.1, and
// allows each post 10 seconds. A post that fails or is refused is logged, and the reading lost.
class ReadingSender final : public ProcessedDataHandler {
 public:
  // `bindings` must outlive this.
  ReadingSender(const Configuration& configuration, const devices::BindingStore& bindings);

  void OnProcessedDataReady(const devices::ProcessedData& value) override;

  // Ends the posts under way, and fails those that follow at once, each logged: the manager is
  // stopping, and a capture task that waited for the trigger manager would hold up its stop.
  void Stop() { sending_.Cancel(); }

 private:
  std::optional<devices::Binding> FindBinding(const devices::ProcessedData& value) const;

  const devices::BindingStore& bindings_;
  const devices::ReadingPoster poster_;
  const CancelableContext sending_ = Context().WithCancel();
};

}  // namespace velmor::video
