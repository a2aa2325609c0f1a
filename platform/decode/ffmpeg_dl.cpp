// ffmpeg_dl.cpp — FFmpeg's libraries loaded on first use (ffmpeg_dl.h).
//
// The sonames are those of the headers we build against, so the functions
// found have the signatures the sources were compiled for. A library loads
// the ones it needs itself (libavformat brings libavcodec and libavutil):
// the same copies, since dlopen shares what is already loaded. All five are
// loaded together by ready(): they come from one package set, and a file that
// needs one of them soon needs the others.
#include "platform/decode/ffmpeg_dl.h"

#ifndef RECORDER_FFMPEG_DLOPEN

bool ffmpeg_dl::ready(std::string&) { return true; }  // linked at start-up

#else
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
constexpr int kLibraries = sizeof kSonames / sizeof kSonames[0];

std::mutex load_lock;
void* handles[kLibraries];

[[noreturn]] void give_up(const char* what, const char* why) {
  std::fprintf(stderr, "recorder: cannot load FFmpeg's %s: %s\n", what, why ? why : "unknown error");
  std::abort();
}

}  // namespace

bool ready(std::string& why) {
  std::lock_guard<std::mutex> hold(load_lock);
  for (int i = 0; i < kLibraries; ++i) {
    if (handles[i]) continue;
    handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      // dlerror names the file that failed: this library, or one it needs. Tried again by the next file.
      const char* error = dlerror();
      why = std::string("FFmpeg's ") + kSonames[i] + " cannot be loaded: " + (error ? error : "unknown error");
      return false;
    }
  }
  return true;
}

void* symbol(Library library, const char* name) {
  void* handle;
  {
    std::lock_guard<std::mutex> hold(load_lock);
    handle = handles[library];
  }
  if (!handle) give_up(kSonames[library], "used before ffmpeg_dl::ready()");
  void* found = dlsym(handle, name);
  if (!found) give_up(name, dlerror());
  return found;
}

}  // namespace ffmpeg_dl
#endif  // RECORDER_FFMPEG_DLOPEN
