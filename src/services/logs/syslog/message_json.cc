#include "services/logs/syslog/message_json.h"

#include "services/logs/dates/date_texts.h"

namespace velmor {
namespace {

template <typename T>
void WriteMember(Output& output, std::string_view key, const T& value) {
  output.WriteKey(key);
  WriteAny(output, value);
}

void WriteHeader(Output& output, const logs::SyslogHeader& header) {
  output.BeginObject();
  WriteMember(output, "Timestamp",
              header.timestamp ? Value(logs::FormatInUtc(*header.timestamp)) : Value());
  WriteMember(output, "HostName", header.host_name);
  WriteMember(output, "AppName", header.app_name);
  WriteMember(output, "ProcId", header.process_id);
  WriteMember(output, "MsgId", header.message_id);
  WriteMember(output, "Version", 0);  // Clients have never been given another.
  output.EndObject();
}

void WriteStructuredData(Output& output, const std::vector<logs::Element>& elements) {
  output.BeginObject();
  for (const logs::Element& element : elements) {
    output.WriteKey(element.id);
    output.BeginList();
    for (const logs::Parameter& parameter : element.parameters) {
      output.BeginObject();
      WriteMember(output, "Name", parameter.name);
      WriteMember(output, "Value", parameter.value);
      output.EndObject();
    }
    output.EndList();
  }
  output.EndObject();
}

}  // namespace

void Codec<logs::SyslogMessage>::Write(Output& output, const logs::SyslogMessage& message) {
  output.BeginObject();
  WriteMember(output, "PayloadType", message.payload_type);
  WriteMember(output, "Facility", message.facility);
  WriteMember(output, "Severity", message.severity);
  output.WriteKey("Header");
  WriteHeader(output, message.header);
  WriteMember(output, "Message", message.message);
  output.WriteKey("StructuredData");
  WriteStructuredData(output, message.structured_data);
  output.EndObject();
}

}  // namespace velmor
