// ffmpeg_dl.cpp — FFmpeg's libraries loaded on first use (ffmpeg_dl.h).
//
// The sonames are those of the headers we build against, so the functions
// found have the signatures the sources were compiled for. A library loads
// the ones it needs itself (libavformat brings libavcodec and libavutil):
// the same copies, since dlopen shares what is already loaded.
#ifdef RECORDER_FFMPEG_DLOPEN
#include "platform/decode/ffmpeg_dl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/macros.h>
}

namespace ffmpeg_dl {
namespace {

const char* const kSonames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

std::mutex load_lock;
void* handles[sizeof kSonames / sizeof kSonames[0]];

[[noreturn]] void give_up(const char* what, const char* why) {
  std::fprintf(stderr, "recorder: cannot load FFmpeg's %s: %s\n", what, why ? why : "unknown error");
  std::exit(EXIT_FAILURE);
}

}  // namespace

void* symbol(Library library, const char* name) {
  void* handle;
  {
    std::lock_guard<std::mutex> hold(load_lock);
    if (!handles[library]) handles[library] = dlopen(kSonames[library], RTLD_NOW | RTLD_LOCAL);
    handle = handles[library];
  }
  if (!handle) give_up(kSonames[library], dlerror());
  void* found = dlsym(handle, name);
  if (!found) give_up(name, dlerror());
  return found;
}

}  // namespace ffmpeg_dl
#endif  // RECORDER_FFMPEG_DLOPEN
