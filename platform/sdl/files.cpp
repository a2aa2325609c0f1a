// files.cpp — opening media files by name on Linux (declared in system.h).
// Kept apart from system.cpp so the decoders link it without SDL.
#include <fcntl.h>
#include <unistd.h>

#include "platform/sdl/system.h"

int open_read_only(const std::string& utf8_path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  return open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool path_exists(const std::string& utf8_path) { return access(utf8_path.c_str(), F_OK) == 0; }
