// The bodies in which hubs send readings to this coordinator, read one row at a time: a JSON array
// (perhaps gzip-compressed), and two gzip-compressed chunked forms, of JSON rows behind decimal
// lengths, or of MessagePack values, 0 first, then for each row a length and its eleven values,
// then 0. Nothing here holds more than one row, and no declared length is allocated before it has
// been checked.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "platform/coordinator/client.h"

namespace velmor::admin {

inline constexpr std::string_view kChunkedJsonType = "application/x-chunked-json-sensordata";
inline constexpr std::string_view kChunkedMessagePackType = "application/x-chunked-msgp-sensordata";

// The longest row, or text of a row, that a body may carry.
inline constexpr size_t kMaxIngestRow = 1 << 20;

enum class IngestForm { kPlainJson, kChunkedJson, kMessagePack };

// By the media type of Content-Type, parameters ignored; anything unknown is the plain form.
IngestForm IngestFormOf(std::string_view content_type);

// One body. Made by OpenIngestBody(), which has read what comes before the first row.
class IngestBody {
 public:
  virtual ~IngestBody() = default;

  // The next row; none after the last.
  virtual Result<std::optional<coordinator::SensorData>> Next() = 0;
};

// Reads the start of `body`, which must outlive the result: the plain form's "[", the first
// number line, or the leading integer. A failure there means the request is malformed; later
// failures come from Next(). `gzip` is the plain form's Content-Encoding, which the chunked forms
// do not heed: they are always compressed. An empty plain body has no rows.
Result<std::unique_ptr<IngestBody>> OpenIngestBody(Reader& body, IngestForm form, bool gzip);

}  // namespace velmor::admin
