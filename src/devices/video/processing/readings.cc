/*
 * Sends processed values on to the trigger manager. The poster holds the client and the delivery
 * settings, and calls back into FindBinding for the binding to file a value under; Stop cancels
 * `sending_`, the context that each send is given. The callback holds `this`, so the object must
 * stay at its address.
 */
#include "devices/video/processing/readings.h"

#include "platform/log/log.h"

namespace velmor::video {
ReadingSender::ReadingSender(const Configuration& configuration,
                             const devices::BindingStore& bindings)
    : bindings_(bindings),
      poster_({.trigger_manager = peer::NewDatareadingsClient(
                   configuration.peers.trigger_manager.host,
                   std::to_string(configuration.peers.trigger_manager.port),
                   configuration.listen.CertificateFile()),
               .find_binding =
                   [this](const devices::ProcessedData& value) { return FindBinding(value); },
               .refusal_text = "fail to send data reading to loomix",
               .reading_level = log::Level::kDebug,
               .sends_null_as_empty_text = true}) {}

void ReadingSender::OnProcessedDataReady(const devices::ProcessedData& value) {
  poster_.Send(sending_, value);
}

std::optional<devices::Binding> ReadingSender::FindBinding(
    const devices::ProcessedData& value) const {
  // A failed lookup is logged here and then looks to the poster like a value with no binding.
  Result<std::optional<devices::Binding>> found = bindings_.FindByIds(value.from, value.kind_id);
  if (!found) {
    log::Error("Failed to look up the virtual camera of {}: {}", value.from, found.error());
    return std::nullopt;
  }
  return std::move(*found);
}

}  // namespace velmor::video
