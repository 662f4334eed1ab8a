/*
 * Fills a table of function pointers from three shared libraries found at run time. Load() opens
 * each library under a versioned name, then binds symbol after symbol, and the first failure ends
 * it with that error. OpenMuxerLibrary() runs Load() once and hands out a pointer to the one
 * shared table.
 */
#include "base/video/muxer_library.h"

#include <fmt/format.h>

#include "base/shared_library.h"

namespace velmor::video {
namespace {

Result<SharedLibrary> OpenVersion(std::string_view stem, int major) {
  const std::string name = fmt::format("lib{}.so.{}", stem, major);
  // The handles in Load() are locals that end with it while the bound pointers live on, hence
  // keep_loaded.
  Result<SharedLibrary> library = SharedLibrary::Open(name, {.keep_loaded = true});
  if (!library) return library.error().Wrap("the MP4 writer needs {}", name);
  return library;
}

Result<MuxerLibrary> Load() {
  const SharedLibrary util = TRY(OpenVersion("avutil", LIBAVUTIL_VERSION_MAJOR));
  const SharedLibrary codec = TRY(OpenVersion("avcodec", LIBAVCODEC_VERSION_MAJOR));
  const SharedLibrary format = TRY(OpenVersion("avformat", LIBAVFORMAT_VERSION_MAJOR));
  MuxerLibrary av{};
  TRY(util.Bind("av_strerror", av.strerror));
  TRY(util.Bind("av_malloc", av.malloc));
  TRY(util.Bind("av_mallocz", av.mallocz));
  TRY(util.Bind("av_free", av.free));
  TRY(util.Bind("av_freep", av.freep));
  TRY(util.Bind("av_channel_layout_default", av.channel_layout_default));
  TRY(codec.Bind("av_packet_alloc", av.packet_alloc));
  TRY(codec.Bind("av_packet_free", av.packet_free));
  TRY(codec.Bind("av_packet_rescale_ts", av.packet_rescale_ts));
  TRY(format.Bind("avio_alloc_context", av.io_alloc_context));
  TRY(format.Bind("avio_context_free", av.io_context_free));
  TRY(format.Bind("avio_flush", av.io_flush));
  TRY(format.Bind("avformat_alloc_output_context2", av.alloc_output_context));
  TRY(format.Bind("avformat_free_context", av.free_context));
  TRY(format.Bind("avformat_new_stream", av.new_stream));
  TRY(format.Bind("avformat_write_header", av.write_header));
  TRY(format.Bind("av_write_frame", av.write_frame));
  TRY(format.Bind("av_write_trailer", av.write_trailer));
  return av;
}

}  // namespace

Result<const MuxerLibrary*> OpenMuxerLibrary() {
  // C++ initialises a local static once, with other threads waiting, so a failed load is kept as
  // well. Callers borrow a pointer into this static and must not free it.
  static const Result<MuxerLibrary> kLoaded = Load();
  if (!kLoaded) return kLoaded.error();
  return &*kLoaded;
}

}  // namespace velmor::video
