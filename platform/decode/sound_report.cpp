// sound_report.cpp — building the readers' reports (sound_report.h).
#include "platform/decode/sound_report.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

// Replaces any earlier reason but leaves report.warning as it was.
bool sound_fail(SoundReport& report, std::string why) {
  report.why = std::move(why);
  return false;
}

std::string sound_format(const char* fmt, ...) {
  // Longer text is cut to 511 characters; vsnprintf keeps the last byte for the terminator.
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}
