/*
 * Turns bytes from the dongle into a Response, and a Response into text for the log. A frame is a
 * start byte, a little-endian length that counts the whole frame, a command, a status, data and a
 * CRC-8 over what precedes it. ParseResponse() hands the data to ReadBody() and refuses a frame
 * that the body does not fill exactly. ParseIntactFrame() goes by length and checksum without
 * reading the data, and MayBeginFrame() by the length alone.
 */
#include "devices/serial/zigbee/v2/response.h"

#include <fmt/format.h>

#include "base/crc.h"
#include "devices/serial/zigbee/v2/catalogue.h"

namespace velmor::zigbee_v2 {
namespace {

// Writes bodies and their parts for the log.
struct Describer {
  template <typename Entry>
  std::string operator()(const std::vector<Entry>& entries) const {
    // Entries go back through the overloads by their type, so a list of clusters or attributes
    // needs no code of its own. An empty list prints as [].
    std::vector<std::string> texts;
    for (const Entry& entry : entries) texts.push_back((*this)(entry));
    return fmt::format("[{}]", fmt::join(texts, " "));
  }

  template <typename Entry>
  std::string operator()(const zigbee::Page<Entry>& page) const {
    return fmt::format("total:{} next:{} devices:{}", page.total, page.cursor,
                       (*this)(page.entries));
  }

  std::string operator()(Empty /*body*/) const { return ""; }
  std::string operator()(const RawData& data) const { return DumpBytes(data.bytes); }
  std::string operator()(zigbee::DeviceId id) const { return "device:" + id.String(); }
  std::string operator()(DeviceJoined body) const { return (*this)(body.device_id); }
  std::string operator()(DeviceLeft body) const { return (*this)(body.device_id); }
  std::string operator()(DeviceCount body) const { return fmt::format("count:{}", body.count); }

  std::string operator()(zigbee::ClusterId id) const {
    return fmt::format("{:04X}({})", id, ClusterName(id));
  }

  std::string operator()(const Versions& versions) const {
    return fmt::format("software:{} stack:{} hardware:{} protocol:{}", versions.software.String(),
                       versions.stack.String(), versions.hardware.String(),
                       versions.protocol.String());
  }

  std::string operator()(const zigbee::NetworkInfo& network) const {
    return fmt::format("{} joining:{} created:{} pan:{:04X} channel:{}", (*this)(network.device_id),
                       network.permit_join, network.network_created, network.pan_id,
                       network.channel);
  }

  std::string operator()(const DeviceDetails& details) const {
    return fmt::format("{{{} manufacturer:{} model:{}}}", (*this)(details.device_id),
                       details.manufacturer, details.model);
  }

  std::string operator()(const EndpointList& list) const {
    // The format applies to each joined element: endpoints 1 and 10 print as 01 0A.
    return fmt::format("{} endpoints:[{:02X}]", (*this)(list.device_id),
                       fmt::join(list.endpoints, " "));
  }

  std::string operator()(const EndpointDescription& description) const {
    return fmt::format("{} endpoint:{:02X} profile:{:04X}({}) kind:{:04X} in:{} out:{}",
                       (*this)(description.device_id), description.endpoint, description.profile,
                       ProfileName(description.profile), description.device_kind,
                       (*this)(description.input_clusters), (*this)(description.output_clusters));
  }

  std::string operator()(const zigbee::DeviceCluster& source) const {
    return fmt::format("{} endpoint:{:02X} cluster:{}", (*this)(source.device_id), source.endpoint,
                       (*this)(source.cluster_id));
  }

  std::string operator()(const zigbee::AttributeReport& attribute) const {
    return fmt::format("{{id:{:04x} type:{} data:[{}]}}", attribute.attribute_id,
                       TypeName(attribute.type), DumpBytes(attribute.data));
  }

  std::string operator()(const zigbee::StatusReport& report) const {
    const zigbee::DeviceCluster source{report.device_id, report.endpoint, report.cluster_id};
    return fmt::format("{} attributes:{}", (*this)(source), (*this)(report.attributes));
  }

  std::string operator()(const zigbee::ReportingConfig& config) const {
    return fmt::format("{{id:{:04x} type:{} min:{} max:{} change:[{}]}}", config.attribute_id,
                       TypeName(config.attribute_type), config.min_interval, config.max_interval,
                       DumpBytes(config.reportable_change));
  }

  std::string operator()(const DataReportConfig& body) const {
    return fmt::format("{} configs:{}", (*this)(body.source), (*this)(body.configs));
  }

  std::string operator()(const ClusterSpecific& body) const {
    return fmt::format("{} command:{} payload:[{}]", (*this)(body.source), body.command,
                       DumpBytes(body.payload));
  }
};

}  // namespace

Result<Response> ParseResponse(std::string_view bytes) {
  ByteReader header(bytes, ByteOrder::kLittle);
  header.Skip(1);
  const size_t length = header.Uint16();
  // The lower bound must hold before the unsigned subtractions below, which would wrap; the upper
  // one keeps the checksum within `bytes`. Bytes beyond `length` are ignored.
  if (length < kEmptyFrameSize || length > bytes.size()) return kErrDataTooShort;

  const auto command = static_cast<Command>(header.Uint16());
  const auto status = static_cast<FrameStatus>(header.Uint8());
  // A reader of its own confines the body to the data, so that a body that is cut short cannot
  // take the checksum for a field. `header` now stands at the checksum.
  ByteReader data(header.Bytes(length - kEmptyFrameSize), ByteOrder::kLittle);
  Body body = Empty{};
  if (IsSuccess(status)) {
    body = ReadBody(command, data);
  } else {
    data.Skip(data.Remaining());  // A failure may repeat the request's data, which tells nothing.
  }

  // The checksum must be the byte that follows the body. A successful reply without data has none
  // of the fields of its body, which would otherwise read as zeros: a coordinator 00-00-...-00 with
  // a network of no PAN id, or a version 0.0.0.
  const bool overrun = !data.Check();
  const bool fits = !overrun && data.Remaining() == 0;
  // When the body does not fit, this is only for the error text: the first byte left over, or 0
  // after an overrun. One byte 7F after a command without a body gives `received 7F`.
  const uint8_t received = fits ? header.Uint8() : data.Uint8();
  const uint8_t computed = kCrc8Maxim(bytes.substr(0, length - 1));
  // The fit counts apart from the checksum, since the two values may agree by chance.
  if (!fits || received != computed) {
    return Error(kErrInvalidChecksum).Wrap("crc {:X} received {:X}", computed, received);
  }
  return Response{command, status, std::move(body), length};
}

std::optional<Response> ParseIntactFrame(std::string_view bytes) {
  ByteReader header(bytes, ByteOrder::kLittle);
  header.Skip(1);
  const size_t length = header.Uint16();
  const auto command = static_cast<Command>(header.Uint16());
  const auto status = static_cast<FrameStatus>(header.Uint8());
  // The length is tested first because `length - 1` below would wrap at 0 and must index a byte
  // that is there.
  if (!header.Check() || length < kEmptyFrameSize || length > bytes.size()) return std::nullopt;
  if (kCrc8Maxim(bytes.substr(0, length - 1)) != ByteAt(bytes, length - 1)) return std::nullopt;
  return Response{command, status, Empty{}, length};
}

bool MayBeginFrame(std::string_view bytes, size_t longest) {
  constexpr size_t kLengthEnd = 3;
  // The length is not known yet, so even no bytes at all may become a frame.
  if (bytes.size() < kLengthEnd) return true;

  ByteReader header(bytes, ByteOrder::kLittle);
  header.Skip(1);
  const size_t length = header.Uint16();
  // With `longest` at 300, 50 09 00 12 may still grow to nine bytes, 50 06 00 is shorter than any
  // frame, and a length of FF FF is refused rather than waited for. A frame that is already whole
  // gives false.
  return length >= kEmptyFrameSize && length <= longest && length > bytes.size();
}

std::string Describe(const Response& response) {
  // std::visit needs an overload for each alternative of Body, so a new body type must get one in
  // Describer.
  return fmt::format("{{cmd:{} status:{} data:{{{}}}}}", CommandName(response.command),
                     StatusText(response.status), std::visit(Describer(), response.body));
}

}  // namespace velmor::zigbee_v2
