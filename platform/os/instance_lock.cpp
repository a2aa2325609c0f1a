// instance_lock.cpp — the single-instance lock on Linux: a flock on a per-user
// file, which the kernel drops when the process dies however it ends.
//
// The file lives in a folder no other user can write to: the session's runtime
// folder, else systemd's /run/user/<uid>, else a folder of ours in /tmp, else the
// home folder. A name shared with other users (a fixed file in /tmp) would let
// any of them create it first, hold a lock on it and so keep the recorder from
// starting; a folder another user made in our place is passed over for the next.
#include "platform/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInstanceName = "D123987X";  // shared by all three programs
int lock_fd = -1;

// A folder of this user's that no one else can write into (not a link to one).
bool owned_folder(const std::string& path, bool must_be_private) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  return (st.st_mode & (must_be_private ? 077 : 022)) == 0;
}

std::string env_folder(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

std::string lock_path() {
  const std::string file = std::string(kInstanceName) + ".lock";
  const std::string runtime_dir = env_folder("XDG_RUNTIME_DIR");
  if (!runtime_dir.empty()) return runtime_dir + "/" + file;  // made by the session for this user alone
  const std::string uid = std::to_string(getuid());
  const std::string run_user = "/run/user/" + uid;
  if (owned_folder(run_user, true)) return run_user + "/" + file;
  const std::string tmp_folder = "/tmp/" + std::string(kInstanceName) + "-" + uid;
  mkdir(tmp_folder.c_str(), 0700);  // fails harmlessly when it is there already; checked next
  if (owned_folder(tmp_folder, true)) return tmp_folder + "/" + file;
  const std::string home = env_folder("HOME");
  if (owned_folder(home, false)) return home + "/." + file;
  return tmp_folder + "/" + file;  // not ours: the open below fails and says where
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
