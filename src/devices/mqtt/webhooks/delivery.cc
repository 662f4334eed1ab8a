#include "devices/mqtt/webhooks/delivery.h"

#include <optional>

#include "base/text.h"
#include "devices/common/errors/domain_error.h"
#include "devices/mqtt/records/data_kinds.h"
#include "net/http/status.h"
#include "platform/log/log.h"

namespace velmor::mqtt_manager {
namespace {

Result<readings::Datareadings> GenerateDataReading(const IncomingData& data,
                                                   const devices::Binding& binding,
                                                   readings::DataType type) {
  readings::Datareadings reading = readings::NewDatareadings(OriginOf(binding));
  TRY(reading.SetData(type, TRY(data.As(type))));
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

}  // namespace

Status WebhookDelivery::Deliver(const Endpoint& endpoint, const IncomingData& data) const {
  const std::vector<devices::Binding> bindings = TRY(bindings_.GetEnabledFor(endpoint.id));
  if (bindings.empty()) {
    log::Info("handle webhook event: received from {} but found no enabled binding",
              endpoint.custom_path);
  }

  std::optional<Error> not_stored;
  for (const devices::Binding& binding : bindings) {
    const Result<readings::Datareadings> reading = MakeReading(data, binding);
    if (!reading) {
      log::Error("handle webhook event: {}", reading.error());
      continue;
    }
    const Result<http::Reply> posted = trigger_manager_.PostJson(Context(), *reading);
    if (posted) continue;
    log::Error("handle webhook event: {}", posted.error());
    // The sender may post again what the trigger manager could not take or never saw; a reading
    // that it refused as bad would be refused again.
    if (!not_stored && peer::MaySucceedLater(posted.error())) {
      not_stored = peer::OutwardError(posted.error(), "the trigger manager");
    }
  }
  if (not_stored) {
    return http::WithStatus(http::kInternalServerError, not_stored->Wrap("post data reading"));
  }
  return {};
}

}  // namespace velmor::mqtt_manager
