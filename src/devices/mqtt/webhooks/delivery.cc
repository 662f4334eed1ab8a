#include "devices/mqtt/webhooks/delivery.h"

#include "base/text.h"
#include "devices/common/errors/domain_error.h"
#include "devices/mqtt/records/data_kinds.h"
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

}  // namespace

Status WebhookDelivery::Deliver(const Endpoint& endpoint, const IncomingData& data) const {
  const std::vector<devices::Binding> bindings = TRY(bindings_.GetEnabledFor(endpoint.id));
  if (bindings.empty()) {
    log::Info("handle webhook event: received from {} but found no enabled binding",
              endpoint.custom_path);
  }

  for (const devices::Binding& binding : bindings) {
    const Status saved = SaveDataForBinding(data, binding);
    if (!saved) log::Error("handle webhook event: {}", saved.error());
  }
  return {};
}

Status WebhookDelivery::SaveDataForBinding(const IncomingData& data,
                                           const devices::Binding& binding) const {
  const Result<devices::DataKind> kind =
      devices::FindDataKind(DataKinds(), AsciiLower(binding.kind_id));
  if (!kind) return devices::ResourceNotFound("datakind", binding.kind_id);

  const readings::DataType type = TRY(DataTypeOfKind(*kind));
  const readings::Datareadings reading =
      TRY(GenerateDataReading(data, binding, type), "generate data reading");
  TRY(trigger_manager_.PostJson(Context(), reading));
  return {};
}

}  // namespace velmor::mqtt_manager
