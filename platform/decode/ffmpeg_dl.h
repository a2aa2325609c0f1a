// ffmpeg_dl.h — FFmpeg's functions resolved at run time, each library
// loaded the first time one of its functions is called.
//
// FFmpeg's codec and container libraries pull in some eighty more shared
// libraries, which a start with an Ogg Vorbis or PCM WAVE file would load
// for nothing (docs/startup.md). Where RECORDER_FFMPEG_DLOPEN is set (CMake option of the same
// name; off for the static Windows build), the build force-includes this
// header into the platform layer's sources (-include): it includes the
// FFmpeg headers the layer uses, then renames every FFmpeg function the
// layer calls to a pointer taken from the library with the soname these
// headers belong to (libavformat.so.59, ...), found on first use. So the
// sources call FFmpeg as usual and stay the same in both builds.
//
// Adding a call to another FFmpeg function: add a line to the list below
// (the link fails with an undefined symbol until then), and make sure the
// path to it passes ffmpeg_dl::ready() first.
// Threads: any; the first use of each function is resolved under C++'s
// guarded static initialisation, and dlopen is thread-safe.
#pragma once

#ifdef __cplusplus
#include <string>

namespace ffmpeg_dl {

// Loads FFmpeg's libraries if they are not yet loaded; false, with the reason naming
// the library that is missing, when one cannot be. Called before a file's first
// FFmpeg call, so that a missing library fails that file (and the next candidate
// is tried) instead of the program. Always true where FFmpeg is linked.
// Threads: any.
bool ready(std::string& why);

}  // namespace ffmpeg_dl
#endif  // __cplusplus

#ifdef RECORDER_FFMPEG_DLOPEN
#ifdef __cplusplus

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg_dl {

enum Library { kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat };
// The named function from the library, which ready() has loaded. A function
// missing from a library of the soname we built against is a broken install
// (or a call not preceded by ready()): one line on stderr and an abort, which
// unlike exit() runs no destructors under the audio threads.
void* symbol(Library library, const char* name);

template <typename F>
F resolved(Library library, const char* name) {
  return reinterpret_cast<F>(symbol(library, name));
}

}  // namespace ffmpeg_dl

#define RECORDER_FFMPEG_FN(library, name) \
  ([] { static const auto f = ffmpeg_dl::resolved<decltype(&::name)>(ffmpeg_dl::library, #name); return f; }())

#define av_channel_layout_check RECORDER_FFMPEG_FN(kAvutil, av_channel_layout_check)
#define av_channel_layout_copy RECORDER_FFMPEG_FN(kAvutil, av_channel_layout_copy)
#define av_channel_layout_default RECORDER_FFMPEG_FN(kAvutil, av_channel_layout_default)
#define av_channel_layout_from_mask RECORDER_FFMPEG_FN(kAvutil, av_channel_layout_from_mask)
#define av_channel_layout_uninit RECORDER_FFMPEG_FN(kAvutil, av_channel_layout_uninit)
#define av_dict_free RECORDER_FFMPEG_FN(kAvutil, av_dict_free)
#define av_dict_set RECORDER_FFMPEG_FN(kAvutil, av_dict_set)
#define av_find_best_stream RECORDER_FFMPEG_FN(kAvformat, av_find_best_stream)
#define av_find_input_format RECORDER_FFMPEG_FN(kAvformat, av_find_input_format)
#define av_frame_alloc RECORDER_FFMPEG_FN(kAvutil, av_frame_alloc)
#define av_frame_free RECORDER_FFMPEG_FN(kAvutil, av_frame_free)
#define av_frame_unref RECORDER_FFMPEG_FN(kAvutil, av_frame_unref)
#define av_free RECORDER_FFMPEG_FN(kAvutil, av_free)
#define av_freep RECORDER_FFMPEG_FN(kAvutil, av_freep)
#define av_get_bytes_per_sample RECORDER_FFMPEG_FN(kAvutil, av_get_bytes_per_sample)
#define av_guess_frame_rate RECORDER_FFMPEG_FN(kAvformat, av_guess_frame_rate)
#define av_image_copy RECORDER_FFMPEG_FN(kAvutil, av_image_copy)
#define av_log_set_level RECORDER_FFMPEG_FN(kAvutil, av_log_set_level)
#define av_malloc RECORDER_FFMPEG_FN(kAvutil, av_malloc)
#define av_packet_alloc RECORDER_FFMPEG_FN(kAvcodec, av_packet_alloc)
#define av_packet_free RECORDER_FFMPEG_FN(kAvcodec, av_packet_free)
#define av_packet_unref RECORDER_FFMPEG_FN(kAvcodec, av_packet_unref)
#define av_read_frame RECORDER_FFMPEG_FN(kAvformat, av_read_frame)
#define av_rescale RECORDER_FFMPEG_FN(kAvutil, av_rescale)
#define av_rescale_q RECORDER_FFMPEG_FN(kAvutil, av_rescale_q)
#define av_sample_fmt_is_planar RECORDER_FFMPEG_FN(kAvutil, av_sample_fmt_is_planar)
#define av_strerror RECORDER_FFMPEG_FN(kAvutil, av_strerror)
#define avcodec_alloc_context3 RECORDER_FFMPEG_FN(kAvcodec, avcodec_alloc_context3)
#define avcodec_find_decoder RECORDER_FFMPEG_FN(kAvcodec, avcodec_find_decoder)
#define avcodec_free_context RECORDER_FFMPEG_FN(kAvcodec, avcodec_free_context)
#define avcodec_get_name RECORDER_FFMPEG_FN(kAvcodec, avcodec_get_name)
#define avcodec_open2 RECORDER_FFMPEG_FN(kAvcodec, avcodec_open2)
#define avcodec_parameters_to_context RECORDER_FFMPEG_FN(kAvcodec, avcodec_parameters_to_context)
#define avcodec_receive_frame RECORDER_FFMPEG_FN(kAvcodec, avcodec_receive_frame)
#define avcodec_send_packet RECORDER_FFMPEG_FN(kAvcodec, avcodec_send_packet)
#define avformat_alloc_context RECORDER_FFMPEG_FN(kAvformat, avformat_alloc_context)
#define avformat_close_input RECORDER_FFMPEG_FN(kAvformat, avformat_close_input)
#define avformat_find_stream_info RECORDER_FFMPEG_FN(kAvformat, avformat_find_stream_info)
#define avformat_open_input RECORDER_FFMPEG_FN(kAvformat, avformat_open_input)
#define avio_alloc_context RECORDER_FFMPEG_FN(kAvformat, avio_alloc_context)
#define avio_context_free RECORDER_FFMPEG_FN(kAvformat, avio_context_free)
#define avio_feof RECORDER_FFMPEG_FN(kAvformat, avio_feof)
#define swr_alloc_set_opts2 RECORDER_FFMPEG_FN(kSwresample, swr_alloc_set_opts2)
#define swr_convert RECORDER_FFMPEG_FN(kSwresample, swr_convert)
#define swr_free RECORDER_FFMPEG_FN(kSwresample, swr_free)
#define swr_get_out_samples RECORDER_FFMPEG_FN(kSwresample, swr_get_out_samples)
#define swr_init RECORDER_FFMPEG_FN(kSwresample, swr_init)
#define swr_set_channel_mapping RECORDER_FFMPEG_FN(kSwresample, swr_set_channel_mapping)
#define swr_set_matrix RECORDER_FFMPEG_FN(kSwresample, swr_set_matrix)
#define sws_freeContext RECORDER_FFMPEG_FN(kSwscale, sws_freeContext)
#define sws_getCoefficients RECORDER_FFMPEG_FN(kSwscale, sws_getCoefficients)
#define sws_getContext RECORDER_FFMPEG_FN(kSwscale, sws_getContext)
#define sws_isSupportedInput RECORDER_FFMPEG_FN(kSwscale, sws_isSupportedInput)
#define sws_scale RECORDER_FFMPEG_FN(kSwscale, sws_scale)
#define sws_setColorspaceDetails RECORDER_FFMPEG_FN(kSwscale, sws_setColorspaceDetails)

#endif  // __cplusplus
#endif  // RECORDER_FFMPEG_DLOPEN
