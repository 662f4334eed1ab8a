/*
 * Sets up a family that records each device it is told of, over a table made afresh in a temporary
 * folder.
 */
#include "devices/common/store/bindings_testing.h"

namespace velmor::devices {

BindingsFixture::BindingsFixture()
    : bindings_(store_, links_,
                {.noun = "test device",
                 .is_present = [](const std::string& device_id) { return device_id != "absent"; },
                 .on_changed =
                     [this](const std::string& device_id) {
                       // Operations on several threads may report at once, since on_changed is
                       // called under no lock.
                       const std::lock_guard lock(mutex_);
                       changed_.push_back(device_id);
                     }}) {
  // No UNIQUE covers device and kind together, so refusing a duplicate pair is left to Bindings.
  MUST(database_.Execute(
      "CREATE TABLE bindings (id INTEGER PRIMARY KEY, ident TEXT UNIQUE, device_id TEXT, "
      "kind_id TEXT, enabled INTEGER, area_ident TEXT, layer_ident TEXT, "
      "display_name TEXT CHECK (display_name <> 'unwritable'), num_order INTEGER)"));
}

std::string BindingsFixture::Bind(const std::string& device_id, const std::string& kind_id) {
  return MUST(bindings_.Create({.device_id = device_id, .kind_id = kind_id})).id;
}

}  // namespace velmor::devices
