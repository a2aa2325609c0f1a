// files.cpp — opening media files by name on Linux (files.h).
#include <fcntl.h>
#include <unistd.h>

#include "platform/os/files.h"

int open_read_only(const std::string& utf8_path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  return open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool path_exists(const std::string& utf8_path) { return access(utf8_path.c_str(), F_OK) == 0; }
