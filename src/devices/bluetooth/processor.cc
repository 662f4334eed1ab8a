/*
 * Routes each event by its payload: a device's model goes straight to the info handler, while a
 * reading is converted once for each kind that its model's link feeds and its device has linked.
 * The validator, filled once from the model tables, proposes the kinds, and the link counts then
 * narrow them.
 */
#include "devices/bluetooth/processor.h"

#include <set>

namespace velmor::ble {
namespace {

// Registration and lookup must build the same key. The comma keeps "AB" with "C" apart from "A"
// with "BC".
std::string KeyOf(std::string_view model_name, std::string_view link_name) {
  return fmt::format("{},{}", model_name, link_name);
}

}  // namespace

void BleValidator::RegisterModelLink(std::string_view kind_id, std::string_view model_name,
                                     std::string_view link_name) {
  if (model_name.empty() || link_name.empty()) return;
  kinds_[KeyOf(model_name, link_name)].emplace_back(kind_id);
}

const std::vector<std::string>& BleValidator::Validate(const BleData& payload) const {
  // A static list, because the result is a reference and must outlive the call even when nothing
  // is found.
  static const std::vector<std::string> kNone;
  const auto found = kinds_.find(KeyOf(payload.model, payload.link));
  return found == kinds_.end() ? kNone : found->second;
}

BleValidator ModelValidator() {
  BleValidator validator;
  for (const Model& model : Models()) {
    for (const ValueTable& entry : model.values) {
      validator.RegisterModelLink(entry.kind_id, model.name, entry.link);
    }
  }
  return validator;
}

std::optional<devices::ProcessedData> Process(std::string_view kind_id, const BleData& payload) {
  const Model* model = FindModel(payload.model);
  if (model == nullptr) return std::nullopt;
  // A kind that the link does not feed reaches the converter as an empty list of names.
  std::optional<Value> value =
      model->convert(payload.link, payload.data, model->ValueNames(payload.link, kind_id));
  if (!value) return std::nullopt;
  // The source device is left empty here, as the payload does not carry it; OnNotify fills it in.
  return devices::ProcessedData{{}, std::string(kind_id), std::move(*value)};
}

DataProcessor::DataProcessor(const devices::LinkCounts& links, InfoHandler on_info,
                             ValueHandler on_value)
    : links_(links),
      validator_(ModelValidator()),
      on_info_(std::move(on_info)),
      on_value_(std::move(on_value)) {}

void DataProcessor::OnNotify(const Event& event) {
  // Handled ahead of the link check, so the model of a device without bindings is passed on too.
  if (const auto* info = std::get_if<DeviceInfoData>(&event.payload)) {
    on_info_({.device_id = event.device_id, .model_name = info->model});
    return;
  }

  const auto& payload = std::get<BleData>(event.payload);
  if (links_.DeviceLinkedCount(event.device_id) < 1) return;

  // Only for kinds that an enabled binding of this very device wants: that another device has one
  // does not make a disabled binding's readings wanted.
  std::set<std::string_view> kinds;
  for (const std::string& kind_id : validator_.Validate(payload)) {
    if (links_.IsDeviceDataKindLinked(event.device_id, kind_id)) kinds.insert(kind_id);
  }
  // The set gives each kind once, in the order of the ids' text. Its views point into validator_,
  // which does not change after construction.
  for (const std::string_view kind_id : kinds) {
    if (std::optional<devices::ProcessedData> value = Process(kind_id, payload)) {
      value->from = event.device_id;
      on_value_(*value);
    }
  }
}

}  // namespace velmor::ble
