// The body in which a hub's readings travel to its coordinator: gzip around a run of MessagePack
// values. A 0 opens it and a 0 ends it; between them each row is a length and a record of that many
// bytes, which is the hub's identifier and the ten columns, with the time stamp as a time.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/archive/deflate.h"
#include "base/context.h"
#include "base/io.h"
#include "platform/readings/store_reader.h"

namespace velmor::coordinator {

inline constexpr std::string_view kUploadType = "application/x-chunked-msgp-sensordata";

// Makes the body as it is read, one batch of rows at a time. A row that cannot be read fails the
// stream, which then never looks complete, unless it is one whose time stamp does not read and the
// stream was given `skipped`: that row is handed to it and left out.
class UploadStream : public Reader {
 public:
  // `failure`, which must outlive the stream, is told the error of a failed read.
  UploadStream(Context context, std::string hub_id, readings::Scan rows, Status& failure,
               std::function<void(const readings::Row& row, const Error& error)> skipped = {});

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  // Passes the next batch, or the end, to the compressor.
  Status Produce();

  const Context context_;
  const std::string hub_id_;
  readings::Scan rows_;
  Status& failure_;
  std::function<void(const readings::Row& row, const Error& error)> skipped_;

  StringWriter compressed_;
  archive::GzipWriter compressor_{compressed_};
  std::string ready_;
  size_t position_ = 0;
  bool begun_ = false;
  bool ended_ = false;
};

}  // namespace velmor::coordinator
