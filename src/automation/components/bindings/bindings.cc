/*
 * Switches bindings on or off through the control manager's HTTP interface. The properties are
 * first read into an Order, which names either one binding or a physical device. A single binding
 * is looked up and switched; for a device, the full list is fetched, filtered by device and
 * switched one by one. The replies are collected in a Report, which becomes the payload.
 */
#include "automation/components/bindings/bindings.h"

#include "automation/managers/requests.h"
#include "base/embedded.h"
#include "base/text.h"
#include "base/utf8.h"
#include "net/path_segment.h"

namespace velmor {
EmbeddedFiles BindingFamilyFiles();
}

namespace velmor::action {
namespace {

// Shared by both ways of matching, so a caller can tell "nothing matched" from a failed request.
constexpr ErrorKind kErrBindingNotFound{"no binding found"};
constexpr std::string_view kServiceRequest = "request binding service";

// "-" stands for every area and every layer.
constexpr std::string_view kAllBindings = "api/layout/areas/-/layers/-/virtualDevices";

struct Binding {
  std::string id;
  std::string device_id;
  bool enabled = false;

  static constexpr auto kFields =
      Fields(Field("Id", &Binding::id), Field("DeviceId", &Binding::device_id),
             Field("Enabled", &Binding::enabled));
};

using Bindings = std::vector<Binding>;

// A default Report, with no bindings and all flags false, is the answer when no change was asked
// for.
struct Report {
  Bindings modified;
  bool changed = false;
  bool set_on = false;
  bool set_off = false;

  static constexpr auto kFields =
      Fields(Field("ModifiedBindings", &Report::modified), Field("Changed", &Report::changed),
             Field("SetOn", &Report::set_on), Field("SetOff", &Report::set_off));
};

// What the properties ask for.
struct Order {
  bool by_device = false;  // Whether `id` names a physical device, and not one binding.
  std::string id;
  std::optional<bool> on;  // None for no change.
};

// Checks in the order match, ID, state, so an ID is required even when the state asks for no
// change.
Result<Order> ReadOrder(const Properties& properties) {
  const std::string match = TRY(properties.GetStringRequired("Match"));
  Order order{.by_device = EqualsIgnoreCase(match, "DeviceId")};
  if (!order.by_device && !EqualsIgnoreCase(match, "LogicalDeviceId")) {
    return Error("must be either matching DeviceId or LogicalDeviceId");
  }

  // Only the property that "Match" names is read; the other may be filled in without effect.
  order.id = properties.GetStringDefault(order.by_device ? "DeviceId" : "LogicalDeviceId");
  if (order.id.empty()) return Error("either device id or logical device id must be specified");

  const std::string state = AsciiLower(TRY(properties.GetStringRequired("OnOff")));
  // Any value besides "on" and "off", in whatever case, leaves `on` empty, which means no change.
  if (state == "on" || state == "off") order.on = state == "on";
  return order;
}

Result<http::Reply> Ask(const Context& context, std::string method, std::string_view route) {
  return web::Fetch(
      context, managers::NewJsonRequest(installation::kControlManager, std::move(method), route));
}

// The binding's ID is escaped because it becomes a path segment: "42" gives
// "api/layout/areas/-/layers/-/virtualDevices/42".
Result<std::string> RouteOf(std::string_view binding_id) {
  return Join({kAllBindings, TRY(net::EscapeIdentifier(binding_id))}, "/");
}

// Prefers the manager's own error text and falls back to the raw body when none can be had from
// the reply.
Error Refusal(const http::Reply& reply) {
  return Error(
      managers::ErrorTextWithHint(reply).value_or("received unexpected response: " + reply.body));
}

// The status is checked before decoding, so an error body is never read as a T.
template <typename T>
Result<T> Answer(const http::Reply& reply) {
  if (!reply.IsSuccess()) return Refusal(reply);
  return json::DecodeFirst<T>(reply.body);
}

Result<Bindings> ListVirtualDevices(const Context& context) {
  return Answer<Bindings>(TRY(Ask(context, "GET", kAllBindings)));
}

Result<bool> VirtualDeviceExists(const Context& context, std::string_view id) {
  const http::Reply reply = TRY(Ask(context, "GET", TRY(RouteOf(id))));
  if (reply.IsSuccess()) return true;
  // Both the status and the text have to match. A 404 for another reason, such as an unknown
  // route, is a failure and not a missing binding.
  if (reply.status == http::kNotFound && managers::ErrorTextWithHint(reply) == "device not found") {
    return false;
  }
  return Refusal(reply);
}

// Gives the binding as the manager describes it after the change, which is what ends up in the
// report.
Result<Binding> EnableVirtualDevice(const Context& context, std::string_view id, bool enable) {
  const std::string route = TRY(RouteOf(id)) + (enable ? "/listen" : "/unlisten");
  return Answer<Binding>(TRY(Ask(context, "PUT", route)));
}

// Switches as many of the device's bindings as it can, and gives those.
Result<Bindings> SwitchBindingsOfDevice(const Helper& helper, const std::string& id, bool on) {
  Bindings own = TRY(ListVirtualDevices(helper.GetContext()), "{}", kServiceRequest);
  // The service lists the bindings of all devices, so the others are dropped here. Device IDs are
  // compared without regard to case.
  std::erase_if(own, [&](const Binding& each) { return !utf8::EqualFold(each.device_id, id); });
  // Returning here guarantees that the loop below runs at least once, so if `switched` is still
  // empty after it, `first_failure` is set and can be dereferenced.
  if (own.empty()) return Errorf(kErrBindingNotFound, "no binding found for device id {}", id);

  Bindings switched;
  std::optional<Error> first_failure;
  for (const Binding& binding : own) {
    Result<Binding> changed = EnableVirtualDevice(helper.GetContext(), binding.id, on);
    if (changed) {
      switched.push_back(std::move(*changed));
    } else {
      // One failure doesn't stop the rest: if the second of three bindings fails, it is logged and
      // the other two are returned.
      helper.Log().Warn("failed to switch binding {}: {}", binding.id, changed.error());
      if (!first_failure) first_failure = changed.error();
    }
  }
  // Some switched is a success; none switched is not.
  if (switched.empty()) return first_failure->Wrap("{}", kServiceRequest);
  return switched;
}

// Asks for the binding first, so that an unknown ID gives kErrBindingNotFound and not the error of
// a failed switch.
Result<Bindings> SwitchBinding(const Context& context, const std::string& id, bool on) {
  if (!TRY(VirtualDeviceExists(context, id), "{}", kServiceRequest)) {
    return Errorf(kErrBindingNotFound, "no binding found for logical device id {}", id);
  }
  return Bindings(1, TRY(EnableVirtualDevice(context, id, on), "{}", kServiceRequest));
}

Outcome BindingOnOff(Helper& helper, Payload& /*input*/) {
  const Order order = TRY(ReadOrder(helper.GetProperties()));
  // Answers without contacting the control manager.
  if (!order.on) return NewPayload(TRY(ToValue(Report())));

  const bool on = *order.on;
  const Result<Bindings> switched = order.by_device
                                        ? SwitchBindingsOfDevice(helper, order.id, on)
                                        : SwitchBinding(helper.GetContext(), order.id, on);
  if (!switched) return Verbatim(switched.error());

  // `set_on` and `set_off` are opposites here; both are false only in the report for no change.
  // `modified` may hold fewer bindings than the device has.
  const Report report{.modified = *switched, .changed = true, .set_on = on, .set_off = !on};
  return NewPayload(TRY(ToValue(report)));
}

}  // namespace

Family BindingFamily() {
  return {.kinds = {{"BindingOnOff", BindingOnOff}},
          .specification = BindingFamilyFiles().front().content};
}

}  // namespace velmor::action
