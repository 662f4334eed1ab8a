/*
 * Writes DNS queries and reads the records out of responses. DecodeResponse walks the packet with
 * one reader, which ReadName and the record headers move on, while ReadData gets a separate reader
 * confined to the data of one record. Both also get the whole packet, because a compressed name
 * may point anywhere in it. Reads are checked in batches, before their values are relied on.
 */
#include "net/mdns/message.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "base/text.h"

namespace velmor::mdns {
namespace {

constexpr uint16_t kResponseFlag = 0x8000;
constexpr uint16_t kInternetClass = 1;
constexpr uint8_t kPointerMark = 0xC0;
constexpr size_t kMaxLabelLength = 63;
// A name of 255 bytes has fewer labels and pointers than this, so more means a loop.
constexpr int kMaxNameSteps = 256;

// Reads a name, which may end in a pointer to another place in `packet`.
Result<Name> ReadName(ByteReader& reader, std::string_view packet) {
  Name name;
  std::optional<ByteReader> elsewhere;
  for (int step = 0; step < kMaxNameSteps; ++step) {
    // After the first pointer only `elsewhere` moves, so `reader` stays right behind the pointer,
    // where the next field begins.
    ByteReader& source = elsewhere ? *elsewhere : reader;
    const uint8_t length = source.Uint8();
    TRY(source.Check());
    if (length == 0) return name;

    if (length <= kMaxLabelLength) {
      name.push_back(AsciiLower(source.Bytes(length)));
    } else if (length >= kPointerMark) {
      // The low six bits of the mark are the high bits of the offset: C0 0C gives 12, and C1 05
      // gives 1 * 256 + 5 = 261.
      const size_t offset = (length - kPointerMark) << 8 | source.Uint8();
      TRY(source.Check());
      elsewhere.emplace(packet, ByteOrder::kBig).Skip(offset);
    } else {
      // Lengths from 64 to 191 are neither labels nor pointers.
      return Error("unknown label type");
    }
  }
  return Error("name too long");
}

// False for a record of another type.
Result<bool> ReadData(ByteReader data, std::string_view packet, Record& record) {
  switch (record.type) {
    case RecordType::kIpv4Address:
      // Braces evaluate their elements from left to right, which keeps the bytes in order; the
      // arguments of an ordinary call have no such order.
      record.address = net::IpAddress::V4({data.Uint8(), data.Uint8(), data.Uint8(), data.Uint8()});
      break;
    case RecordType::kIpv6Address: {
      net::IpAddress::Bytes bytes;
      std::ranges::generate(bytes, [&] { return data.Uint8(); });
      record.address = net::IpAddress(bytes);
      break;
    }
    case RecordType::kText:
      // The check ends the loop when a length reaches past the data; the one below then reports
      // it.
      while (data.Remaining() > 0 && data.Check()) {
        record.texts.emplace_back(data.Bytes(data.Uint8()));
      }
      break;
    case RecordType::kService:
      data.Skip(4);  // Priority and weight.
      record.port = data.Uint16();
      [[fallthrough]];
    case RecordType::kPointer:
      record.target = TRY(ReadName(data, packet));
      break;
    default:
      return false;
  }
  TRY(data.Check());
  return true;
}

}  // namespace

std::string EncodeQuery(std::span<const Question> questions) {
  ByteWriter writer(ByteOrder::kBig);
  // 4 + 2 + 6 bytes make the header of 12.
  writer.Zeros(4).Uint16(questions.size()).Zeros(6);  // No identifier, flags or records.
  for (const Question& question : questions) {
    for (const std::string& label : question.name) writer.Uint8(label.size()).Bytes(label);
    writer.Uint8(0).Uint16(static_cast<uint16_t>(question.type)).Uint16(kInternetClass);
  }
  return writer.Take();
}

Result<std::vector<Record>> DecodeResponse(std::string_view packet) {
  ByteReader reader(packet, ByteOrder::kBig);
  reader.Skip(2);  // The identifier.
  const bool is_response = (reader.Uint16() & kResponseFlag) != 0;
  const int question_count = reader.Uint16();
  // Answers, authorities and additional records are read alike. The order in which the three
  // counts are read does not matter to their sum, which is at most 196605.
  const int record_count = reader.Uint16() + reader.Uint16() + reader.Uint16();
  TRY(reader.Check());
  std::vector<Record> records;
  // Queries reach the same multicast groups, so one is no error.
  if (!is_response) return records;

  for (int i = 0; i < question_count; ++i) {
    TRY(ReadName(reader, packet));
    reader.Skip(4);  // Type and class.
  }
  for (int i = 0; i < record_count; ++i) {
    Record record;
    record.name = TRY(ReadName(reader, packet));
    record.type = static_cast<RecordType>(reader.Uint16());
    reader.Skip(2);  // The class.
    const uint32_t time_to_live = reader.Uint32();
    // Takes the data out by its stated length, so the next record is found even when this type is
    // unknown or its data is not read to the end.
    const ByteReader data(reader.Bytes(reader.Uint16()), ByteOrder::kBig);
    TRY(reader.Check());
    // A time to live of zero withdraws the record, whose data is then not even decoded. Malformed
    // data of a known type fails the whole packet.
    if (time_to_live > 0 && TRY(ReadData(data, packet, record))) {
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace velmor::mdns
