/*
 * Walks D-Bus messages through sd-bus's read cursor and turns their nested containers into
 * Properties and calls of a visitor. The readers are stacked as the types are nested: ReadObjects
 * goes over objects, ReadInterfaces over the interfaces of one object, ReadPropertyMap over the
 * properties of one interface, and ReadValue takes a single variant. Each container that is
 * entered has to be read to its end and left again, or the cursor is in the wrong place for the
 * next read. A negative status ends the walk at once and is passed up unchanged.
 */
#include "devices/bluetooth/central/properties.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace velmor::ble {
namespace {

// Goes on only while the status is not an error.
#define BUS_TRY(expression)                                            \
  do {                                                                 \
    if (const int status_ = (expression); status_ < 0) return status_; \
  } while (false)

// `type` must be 's' or 'o', for which sd-bus hands out a pointer into the message. The text is
// copied, so it may outlive the message.
int ReadString(sd_bus_message* message, char type, std::string& text) {
  const char* value = nullptr;
  BUS_TRY(sd_bus_message_read_basic(message, type, &value));
  text = value != nullptr ? value : "";
  return 0;
}

int ReadBool(sd_bus_message* message, std::optional<bool>& flag) {
  // sd-bus stores a 'b' as an int, so the address of a bool would not do here.
  int value = 0;
  BUS_TRY(sd_bus_message_read_basic(message, 'b', &value));
  flag = value != 0;
  return 0;
}

int ReadManufacturerData(sd_bus_message* message, ManufacturerData& data) {
  BUS_TRY(sd_bus_message_enter_container(message, 'a', "{qv}"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(message, 'e', "qv");
    BUS_TRY(entered);
    // Zero means that the array has no further entry. BUS_TRY lets it pass, since it returns only
    // on negative values.
    if (entered == 0) break;
    uint16_t company = 0;
    BUS_TRY(sd_bus_message_read_basic(message, 'q', &company));
    BUS_TRY(sd_bus_message_enter_container(message, 'v', "ay"));
    // A company that occurs twice keeps its last bytes, as ReadBytes replaces what the entry held.
    BUS_TRY(ReadBytes(message, data[company]));
    // Leaves the variant first, then the dictionary entry around it.
    BUS_TRY(sd_bus_message_exit_container(message));
    BUS_TRY(sd_bus_message_exit_container(message));
  }
  return sd_bus_message_exit_container(message);
}

// One variant, by its key and the type that it holds.
int ReadValue(sd_bus_message* message, std::string_view key, Properties& properties) {
  const char* contents = nullptr;
  // Looks at the signature inside the variant without moving the cursor: "ay" for a variant that
  // holds bytes.
  BUS_TRY(sd_bus_message_peek_type(message, nullptr, &contents));
  const std::string_view type = contents != nullptr ? contents : "";

  const auto text = [&](std::optional<std::string>& field, char kind) -> int {
    BUS_TRY(sd_bus_message_enter_container(message, 'v', contents));
    field.emplace();
    BUS_TRY(ReadString(message, kind, *field));
    return sd_bus_message_exit_container(message);
  };
  const auto flag = [&](std::optional<bool>& field) -> int {
    BUS_TRY(sd_bus_message_enter_container(message, 'v', contents));
    BUS_TRY(ReadBool(message, field));
    return sd_bus_message_exit_container(message);
  };

  // Key and type must both match. An "RSSI" that holds an "i" instead of an "n" is skipped at the
  // end like an unknown key: its field stays unset, and the message is still read.
  if (type == "s" && key == "Address") return text(properties.address, 's');
  if (type == "s" && key == "Name") return text(properties.name, 's');
  if (type == "s" && key == "UUID") return text(properties.uuid, 's');
  if (type == "o" && key == "Device") return text(properties.device, 'o');
  if (type == "o" && key == "Service") return text(properties.service, 'o');
  if (type == "b" && key == "Connected") return flag(properties.connected);
  if (type == "b" && key == "ServicesResolved") return flag(properties.services_resolved);
  if (type == "b" && key == "Powered") return flag(properties.powered);
  if (type == "n" && key == "RSSI") {
    BUS_TRY(sd_bus_message_enter_container(message, 'v', contents));
    int16_t rssi = 0;
    BUS_TRY(sd_bus_message_read_basic(message, 'n', &rssi));
    properties.rssi = rssi;
    return sd_bus_message_exit_container(message);
  }
  if (type == "ay" && key == "Value") {
    BUS_TRY(sd_bus_message_enter_container(message, 'v', contents));
    properties.value.emplace();
    BUS_TRY(ReadBytes(message, *properties.value));
    return sd_bus_message_exit_container(message);
  }
  if (type == "a{qv}" && key == "ManufacturerData") {
    BUS_TRY(sd_bus_message_enter_container(message, 'v', contents));
    properties.manufacturer_data.emplace();
    BUS_TRY(ReadManufacturerData(message, *properties.manufacturer_data));
    return sd_bus_message_exit_container(message);
  }
  // The variant has to be consumed even when nothing of it is kept, or leaving the dictionary
  // entry in ReadPropertyMap would fail.
  return sd_bus_message_skip(message, "v");
}

// a{sv}
int ReadPropertyMap(sd_bus_message* message, Properties& properties) {
  // Fields whose keys do not occur keep what they held, which lets a caller with fresh Properties
  // tell an absent property from an empty or false one.
  BUS_TRY(sd_bus_message_enter_container(message, 'a', "{sv}"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(message, 'e', "sv");
    BUS_TRY(entered);
    if (entered == 0) break;
    std::string key;
    BUS_TRY(ReadString(message, 's', key));
    BUS_TRY(ReadValue(message, key, properties));
    BUS_TRY(sd_bus_message_exit_container(message));
  }
  return sd_bus_message_exit_container(message);
}

// a{sa{sv}} of the object at `path`.
int ReadInterfaces(sd_bus_message* message, const std::string& path, const ObjectVisitor& visit) {
  BUS_TRY(sd_bus_message_enter_container(message, 'a', "{sa{sv}}"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(message, 'e', "sa{sv}");
    BUS_TRY(entered);
    if (entered == 0) break;
    std::string interface;
    BUS_TRY(ReadString(message, 's', interface));
    // Fresh for each interface, so that no property of one shows up under the next.
    Properties properties;
    BUS_TRY(ReadPropertyMap(message, properties));
    BUS_TRY(sd_bus_message_exit_container(message));
    // An object with two interfaces is visited twice under the same path, and an interface without
    // properties is visited too. Visits made before a malformed part are not undone by the
    // negative status that follows.
    visit(path, interface, properties);
  }
  return sd_bus_message_exit_container(message);
}

}  // namespace

// Replaces what `bytes` held. The length comes from the array, so zero bytes within the data are
// kept.
int ReadBytes(sd_bus_message* message, std::string& bytes) {
  const void* data = nullptr;
  size_t size = 0;
  BUS_TRY(sd_bus_message_read_array(message, 'y', &data, &size));
  bytes.assign(static_cast<const char*>(data), size);
  return 0;
}

int ReadObjects(sd_bus_message* message, const ObjectVisitor& visit) {
  BUS_TRY(sd_bus_message_enter_container(message, 'a', "{oa{sa{sv}}}"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(message, 'e', "oa{sa{sv}}");
    BUS_TRY(entered);
    if (entered == 0) break;
    std::string path;
    BUS_TRY(ReadString(message, 'o', path));
    BUS_TRY(ReadInterfaces(message, path, visit));
    BUS_TRY(sd_bus_message_exit_container(message));
  }
  return sd_bus_message_exit_container(message);
}

int ReadAddedInterfaces(sd_bus_message* message, const ObjectVisitor& visit) {
  std::string path;
  BUS_TRY(ReadString(message, 'o', path));
  return ReadInterfaces(message, path, visit);
}

// Replaces `path` but appends to `interfaces`, which is not cleared first.
int ReadRemovedInterfaces(sd_bus_message* message, std::string& path,
                          std::vector<std::string>& interfaces) {
  BUS_TRY(ReadString(message, 'o', path));
  BUS_TRY(sd_bus_message_enter_container(message, 'a', "s"));
  for (;;) {
    const char* interface = nullptr;
    // Strings are basic values, so they are read straight from the array with no container of
    // their own; zero again marks its end.
    const int read = sd_bus_message_read_basic(message, 's', &interface);
    BUS_TRY(read);
    if (read == 0) break;
    interfaces.emplace_back(interface);
  }
  return sd_bus_message_exit_container(message);
}

// Stops after the property map and leaves the trailing list of names unread, which is fine as
// nothing follows that needs the cursor.
int ReadChangedProperties(sd_bus_message* message, std::string& interface, Properties& properties) {
  BUS_TRY(ReadString(message, 's', interface));
  return ReadPropertyMap(message, properties);
}

}  // namespace velmor::ble
