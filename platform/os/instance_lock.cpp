// instance_lock.cpp — the single-instance lock on Linux: a flock on a per-user
// file, which the kernel drops when the process dies however it ends.
#include "platform/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInstanceName = "D123987X";  // shared by all three programs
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
