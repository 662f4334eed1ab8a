// The text of each payload in the trace log.

#include <fmt/format.h>

#include "base/bytes.h"
#include "devices/serial/zigbee/v1/payload.h"

namespace velmor::zigbee_v1 {
namespace {

// Declared ahead of its body because the records with lists below call it, while the body has to
// wait for the overloads of the entries.
template <typename Entry>
std::string Describe(const std::vector<Entry>& entries);

// Stands for a payload with no known layout, and for a ZclCommand without data.
std::string Describe(std::monostate) { return "<nil>"; }

// Doubled braces come out as single ones: code 7 gives {Status:Device not found}.
std::string Describe(CommandStatus status) { return fmt::format("{{Status:{}}}", status.String()); }

std::string Describe(zigbee::DeviceId id) { return fmt::format("{{DeviceId:{}}}", id.String()); }

std::string Describe(DeviceCount devices) { return fmt::format("{{Count:{}}}", devices.count); }

std::string Describe(const zigbee::WhitelistEntry& entry) { return entry.String(); }

std::string Describe(const zigbee::AppVersion& version) {
  return fmt::format("{{Major:{} Minor:{} Patch:{} PreRelease:{}}}", version.major, version.minor,
                     version.patch, version.pre_release);
}

std::string Describe(const zigbee::NetworkInfo& info) {
  return fmt::format(
      "{{DeviceId:{} PermitJoin:{} NetworkCreated:{} DeviceType:{} PanId:{} Channel:{} "
      "RadioPower:{}}}",
      info.device_id.String(), info.permit_join, info.network_created,
      zigbee::DeviceTypeName(info.device_type), info.pan_id, info.channel, info.radio_power);
}

// Has no braces of its own, so that a caller can put more fields into the same pair. The three
// opening braces in the callers' formats are one literal brace and the start of the placeholder
// for this text.
std::string DescribeFields(const zigbee::DeviceCluster& cluster) {
  return fmt::format("DeviceId:{} Endpoint:{} ClusterId:{}", cluster.device_id.String(),
                     cluster.endpoint, zigbee::ClusterName(cluster.cluster_id));
}

std::string Describe(const zigbee::Function& function) {
  return fmt::format("{{Endpoint:{} ClusterId:{}}}", function.endpoint,
                     zigbee::ClusterName(function.cluster_id));
}

std::string Describe(const zigbee::DeviceInfo& info) {
  return fmt::format("{{DeviceType:{} DeviceId:{} Functions:{}}}",
                     zigbee::DeviceTypeName(info.device_type), info.device_id.String(),
                     Describe(info.functions));
}

// The {:?} quotes and escapes the text, so that a space or line break in a description cannot pass
// for another field or a new line of the log.
std::string Describe(const DeviceListEntry& entry) {
  return fmt::format("{{Description:{:?} DeviceId:{}}}", entry.description,
                     entry.device_id.String());
}

// Serves device list pages and whitelist pages alike; the vector overload then picks the text for
// the type of entry.
template <typename Entry>
std::string Describe(const zigbee::Page<Entry>& page) {
  return fmt::format("{{Total:{} Cursor:{} Entries:{}}}", page.total, page.cursor,
                     Describe(page.entries));
}

std::string Describe(const PassThrough& passed) {
  return fmt::format("{{DeviceId:{} UserData:[{}]}}", passed.device_id.String(),
                     DumpBytes(passed.user_data));
}

// The id is padded to four hexadecimal digits, 5 as 0005, and the value stays a byte dump whatever
// its type.
std::string Describe(const zigbee::AttributeReport& attribute) {
  return fmt::format("{{AttributeId:{:04X} Type:{} AttributeData:[{}]}}", attribute.attribute_id,
                     zigbee::AttributeTypeName(attribute.type), DumpBytes(attribute.data));
}

std::string Describe(const zigbee::StatusReport& report) {
  return fmt::format("{{{} AttributeReports:{}}}",
                     DescribeFields({report.device_id, report.endpoint, report.cluster_id}),
                     Describe(report.attributes));
}

std::string Describe(const zigbee::ReportingConfig& config) {
  return fmt::format(
      "{{AttributeId:{:04X} Type:{} MinInterval:{} MaxInterval:{} ReportableChange:[{}]}}",
      config.attribute_id, zigbee::AttributeTypeName(config.attribute_type), config.min_interval,
      config.max_interval, DumpBytes(config.reportable_change));
}

std::string Describe(const GetReportConfigReply& reply) {
  return fmt::format("{{{} AttributeReportConfigs:{}}}", DescribeFields(reply.cluster),
                     Describe(reply.configs));
}

// The attribute is printed after a success too, where it is 0000 and means nothing.
std::string Describe(const SetReportConfigReply& reply) {
  return fmt::format("{{{} Status:{} AttributeId:{:04X}}}", DescribeFields(reply.cluster),
                     reply.status.String(), reply.refused_attribute);
}

std::string Describe(const EndpointState& state) {
  return fmt::format("{{DeviceId:{} Endpoint:{} Value:{}}}", state.device_id.String(),
                     state.endpoint, state.value);
}

// The name goes in front since CommandData alone does not say which alternative it holds. The
// numbers are decimal: a zone_status of 0x0021 reads 33.
std::string Describe(const ZoneStatusChangeNotification& change) {
  return fmt::format(
      "ZoneStatusChangeNotification{{ZoneStatus:{} ExtendedStatus:{} ZoneId:{} Delay:{}}}",
      change.zone_status, change.extended_status, change.zone_id, change.delay);
}

std::string Describe(const ZoneEnrollRequest& request) {
  return fmt::format("ZoneEnrollRequest{{ZoneType:{} ManufacturerId:{}}}",
                     zigbee::ZoneTypeName(request.zone_type),
                     zigbee::ManufacturerName(request.manufacturer_id));
}

// The visitor picks the overload by the alternative's type at compile time, so a new kind of
// command data needs its Describe above this function.
std::string Describe(const ZclCommand& command) {
  return fmt::format("{{{} MfgCode:{} CommandId:{} CommandData:{}}}",
                     DescribeFields(command.cluster),
                     zigbee::ManufacturerName(command.manufacturer_id), command.command_id,
                     std::visit([](const auto& data) { return Describe(data); }, command.data));
}

// Must stay below the overloads for the entry types. Those live in an unnamed namespace, which
// argument-dependent lookup at instantiation does not search, so only the ones declared before
// this body are found.
template <typename Entry>
std::string Describe(const std::vector<Entry>& entries) {
  // The entries become strings first, as fmt::join can only format types that fmt knows. An empty
  // list gives [].
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const Entry& entry : entries) texts.push_back(Describe(entry));
  return fmt::format("[{}]", fmt::join(texts, " "));
}

}  // namespace

// The lambda is instantiated for each alternative of Payload, so one without a matching overload
// above does not compile.
std::string DescribePayload(const Payload& payload) {
  return std::visit([](const auto& record) { return Describe(record); }, payload);
}

}  // namespace velmor::zigbee_v1
