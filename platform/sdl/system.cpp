// system.cpp — the Linux side of system.h.
//
// The single-instance lock is a flock on a per-user file, which the kernel
// drops when the process dies however it ends.
#include "platform/sdl/system.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kInstanceName = "D123987X";  // shared by both recorders
int lock_fd = -1;

std::string lock_path() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && *runtime_dir) return std::string(runtime_dir) + "/" + kInstanceName + ".lock";
  return "/tmp/" + std::string(kInstanceName) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

bool instance_lock_take() {
  const std::string path = lock_path();
  lock_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    std::fprintf(stderr, "recorder: cannot open the instance lock %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "recorder: another recorder is already running\n");
    close(lock_fd);
    lock_fd = -1;
    return false;
  }
  return true;
}

void instance_lock_release() {
  if (lock_fd >= 0) close(lock_fd);  // closing drops the flock
  lock_fd = -1;
}

void system_start() {
  signal(SIGXFSZ, SIG_IGN);  // a note file past the size limit is a failed write, not a dead recorder
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");  // SIGINT / SIGTERM arrive as a quit
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");  // else SDL falls back to its windowless offscreen driver
}

void system_end() {}

int64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
