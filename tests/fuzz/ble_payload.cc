// What the sensor models make of any advertised name and any payload, whether a notified GATT value
// or the manufacturer data of an advertisement: for every link and kind of every model, a value
// that a reading can carry, or nothing.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/bluetooth/models/models.h"
#include "devices/common/decoders/omron.h"
#include "value/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;  // NOLINT(google-build-using-namespace)
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // An advertised name picks at most one model of each mode, which must be one of the table's.
  for (const ble::Model* model : {ble::ConnectedModelFor(bytes), ble::AdvertisingModelFor(bytes)}) {
    if (model != nullptr && ble::FindModel(model->name) != model) std::abort();
  }

  for (const ble::Model& model : ble::Models()) {
    for (const ble::ValueTable& entry : model.values) {
      const std::optional<Value> value = model.convert(entry.link, bytes, entry.value_names);
      // The value goes out as the body of a reading, so it must encode.
      if (value && !json::Encode(*value)) std::abort();
    }
  }
  devices::ParseOmronLatestDataLong(bytes).Ignore();
  return 0;
}
