// files.cpp — opening media files by name on Linux (files.h).
#include <fcntl.h>
#include <unistd.h>

#include "platform/os/files.h"

int open_read_only(const std::string& utf8_path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  return open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int open_new(const std::string& utf8_path, bool only_if_absent) {
  // O_EXCL fails on a symbolic link of the name too; O_NOFOLLOW refuses one that O_TRUNC would follow.
  return open(utf8_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (only_if_absent ? O_EXCL : O_TRUNC),
              0644);
}

bool remove_file(const std::string& utf8_path) { return unlink(utf8_path.c_str()) == 0; }

bool path_exists(const std::string& utf8_path) { return access(utf8_path.c_str(), F_OK) == 0; }
