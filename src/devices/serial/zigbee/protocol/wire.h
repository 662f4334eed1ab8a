// The fields that the dongles of both generations lay out alike inside their frames. Numbers are
// little-endian, except device ids; the readers here expect a little-endian ByteReader.

#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "devices/serial/zigbee/protocol/records.h"

namespace velmor::zigbee {

// One page of a table that does not fit into a frame.
template <typename Entry>
struct Page {
  int total = 0;   // The entries of all pages.
  int cursor = 0;  // The index at which the next page starts.
  std::vector<Entry> entries = {};
};

DeviceId ReadDeviceId(ByteReader& reader);

// A count of one byte, and that many entries. It ends early when the bytes run out.
template <typename Entry>
std::vector<Entry> ReadList(ByteReader& reader, Entry (*read_entry)(ByteReader&)) {
  std::vector<Entry> entries;
  for (int left = reader.Uint8(); left > 0 && reader.Check(); --left) {
    entries.push_back(read_entry(reader));
  }
  return entries;
}

template <typename Entry>
Page<Entry> ReadPage(ByteReader& reader, Entry (*read_entry)(ByteReader&)) {
  return {
      .total = reader.Uint16(), .cursor = reader.Uint16(), .entries = ReadList(reader, read_entry)};
}

// Each begins the data of a request with the device, endpoint or cluster that it is meant for.
ByteWriter Addressing(DeviceId id);
ByteWriter Addressing(DeviceId id, Endpoint endpoint);
ByteWriter Addressing(const DeviceCluster& cluster);

// The data of the request that asks how one attribute is reported.
std::string ReportingQuery(const DeviceCluster& cluster, AttributeId attribute);

void AppendReportingConfig(ByteWriter& data, const ReportingConfig& config);

}  // namespace velmor::zigbee
