#include "base/video/muxer_library.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/shared_library.h"

namespace velmor::video {
namespace {

Result<SharedLibrary> OpenVersion(std::string_view stem, int major) {
  const std::string name = fmt::format("lib{}.so.{}", stem, major);
  Result<SharedLibrary> library = SharedLibrary::Open(name, {.keep_loaded = true});
  if (!library) return library.error().Wrap("the MP4 writer needs {}", name);
  return library;
}

template <typename Pointer>
Status Bind(const SharedLibrary& library, const char* name, Pointer& function) {
  function = TRY(library.Find<std::remove_pointer_t<Pointer>>(name));
  return {};
}

Result<MuxerLibrary> Load() {
  const SharedLibrary util = TRY(OpenVersion("avutil", LIBAVUTIL_VERSION_MAJOR));
  const SharedLibrary codec = TRY(OpenVersion("avcodec", LIBAVCODEC_VERSION_MAJOR));
  const SharedLibrary format = TRY(OpenVersion("avformat", LIBAVFORMAT_VERSION_MAJOR));
  MuxerLibrary av{};
  TRY(Bind(util, "av_strerror", av.strerror));
  TRY(Bind(util, "av_malloc", av.malloc));
  TRY(Bind(util, "av_mallocz", av.mallocz));
  TRY(Bind(util, "av_free", av.free));
  TRY(Bind(util, "av_freep", av.freep));
  TRY(Bind(util, "av_channel_layout_default", av.channel_layout_default));
  TRY(Bind(codec, "av_packet_alloc", av.packet_alloc));
  TRY(Bind(codec, "av_packet_free", av.packet_free));
  TRY(Bind(codec, "av_packet_rescale_ts", av.packet_rescale_ts));
  TRY(Bind(format, "avio_alloc_context", av.io_alloc_context));
  TRY(Bind(format, "avio_context_free", av.io_context_free));
  TRY(Bind(format, "avio_flush", av.io_flush));
  TRY(Bind(format, "avformat_alloc_output_context2", av.alloc_output_context));
  TRY(Bind(format, "avformat_free_context", av.free_context));
  TRY(Bind(format, "avformat_new_stream", av.new_stream));
  TRY(Bind(format, "avformat_write_header", av.write_header));
  TRY(Bind(format, "av_write_frame", av.write_frame));
  TRY(Bind(format, "av_write_trailer", av.write_trailer));
  return av;
}

}  // namespace

Result<const MuxerLibrary*> OpenMuxerLibrary() {
  static const Result<MuxerLibrary> kLoaded = Load();
  if (!kLoaded) return kLoaded.error();
  return &*kLoaded;
}

}  // namespace velmor::video
