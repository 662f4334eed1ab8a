// The functions of the system's libavformat, libavcodec and libavutil that the MP4 writer calls.
// The libraries, and the many others that they bring along, are opened at the first MP4 file
// rather than at the start of every program that might one day write one.

#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "base/result.h"

namespace velmor::video {

struct MuxerLibrary {
  // libavutil
  decltype(&av_strerror) strerror;
  decltype(&av_malloc) malloc;
  decltype(&av_mallocz) mallocz;
  decltype(&av_free) free;
  decltype(&av_freep) freep;
  decltype(&av_channel_layout_default) channel_layout_default;
  // libavcodec
  decltype(&av_packet_alloc) packet_alloc;
  decltype(&av_packet_free) packet_free;
  decltype(&av_packet_rescale_ts) packet_rescale_ts;
  // libavformat
  decltype(&avio_alloc_context) io_alloc_context;
  decltype(&avio_context_free) io_context_free;
  decltype(&avio_flush) io_flush;
  decltype(&avformat_alloc_output_context2) alloc_output_context;
  decltype(&avformat_free_context) free_context;
  decltype(&avformat_new_stream) new_stream;
  decltype(&avformat_write_header) write_header;
  decltype(&av_write_frame) write_frame;
  decltype(&av_write_trailer) write_trailer;
};

// Opens the libraries of the versions that this program was built with, once: every call gives
// the same functions, or the same error, which names the library that could not be had. Any
// thread may call it. The libraries stay loaded until the process ends.
Result<const MuxerLibrary*> OpenMuxerLibrary();

}  // namespace velmor::video
