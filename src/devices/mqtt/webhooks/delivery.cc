#include "devices/mqtt/webhooks/delivery.h"

#include <optional>

#include "base/text.h"
#include "devices/common/errors/domain_error.h"
#include "devices/mqtt/records/data_kinds.h"
#include "net/http/status.h"
#include "platform/log/log.h"
#include "platform/rest/body_bounds.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

Result<readings::Datareadings> GenerateDataReading(const IncomingData& data,
                                                   const devices::Binding& binding,
                                                   readings::DataType type) {
  readings::Datareadings reading = readings::NewDatareadings(OriginOf(binding));
  TRY(reading.SetData(type, TRY(data.As(type, kMaxReadingsBody))));
  return reading;
}

// The binding's reading of the data, in the type of the binding's kind.
Result<readings::Datareadings> MakeReading(const IncomingData& data,
                                           const devices::Binding& binding) {
  const Result<devices::DataKind> kind =
      devices::FindDataKind(DataKinds(), AsciiLower(binding.kind_id));
  if (!kind) return devices::ResourceNotFound("datakind", binding.kind_id);

  const readings::DataType type = TRY(DataTypeOfKind(*kind));
  return TRY(GenerateDataReading(data, binding, type), "generate data reading");
}

// The record as the trigger manager takes it, whose escapes may make the data longer again.
Result<std::string> EncodedReading(const IncomingData& data, const devices::Binding& binding) {
  const readings::Datareadings reading = TRY(MakeReading(data, binding));
  Result<std::string> encoded = json::Encode(reading, {.max_size = kMaxReadingsBody});
  if (!encoded.Is(kErrTooLarge)) return encoded;
  return encoded.error().WithText("generate data reading: reading too large");
}

}  // namespace

Status WebhookDelivery::Deliver(const Endpoint& endpoint, const IncomingData& data) const {
  const std::vector<devices::Binding> bindings = TRY(bindings_.GetEnabledFor(endpoint.id));
  if (bindings.empty()) {
    log::Info("handle webhook event: received from {} but found no enabled binding",
              endpoint.custom_path);
  }

  std::optional<Error> not_stored;
  std::optional<Error> refused;
  std::optional<Error> too_large;
  for (const devices::Binding& binding : bindings) {
    Result<std::string> reading = EncodedReading(data, binding);
    if (!reading) {
      log::Error("handle webhook event: {}", reading.error());
      if (reading.Is(kErrTooLarge) && !too_large) too_large = reading.error();
      continue;
    }
    const Result<http::Reply> posted =
        trigger_manager_.Post(posting_, "application/json", std::move(*reading));
    if (posted) continue;
    log::Error("handle webhook event: {}", posted.error());
    Error outward = peer::OutwardError(posted.error(), "the trigger manager");
    if (peer::MaySucceedLater(posted.error())) {
      if (!not_stored) not_stored = std::move(outward);
    } else if (!refused) {
      refused =
          http::WithStatus(peer::RefusalStatus(posted.error()), outward.Wrap("post data reading"));
    }
  }
  // The sender may post again what the trigger manager could not take or never saw; what it
  // refused would be refused again, and the sender is told so.
  if (not_stored) {
    return http::WithStatus(http::kInternalServerError, not_stored->Wrap("post data reading"));
  }
  if (refused) return *refused;
  if (too_large) return http::WithStatus(http::kContentTooLarge, *too_large);
  return {};
}

}  // namespace velmor::mqtt_manager
