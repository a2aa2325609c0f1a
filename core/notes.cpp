#include "core/notes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/note_file.h"
#include "platform/random.h"
#include "platform/text.h"

namespace {

constexpr int kPositions = 8;
constexpr int kRecordedFrameOffset = 4;  // records lead the frame counter by four frames

bool write_error_shown = false;

void report_write_error(const char* reason) {
  std::fprintf(stderr, "note file: write failed: %s\n", reason);
  if (!write_error_shown) {
    write_error_shown = true;
    log_print("書き込みエラー\n");
  }
}

}  // namespace

bool write_record(int fd, const char* record, size_t length, WriteCall write_call) {
  const long long before = note_file_tell(fd);
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write_call(fd, record + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // no room and no error: errno would still hold some older failure
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (written == length) return true;
  const int saved = errno;
  if (written > 0 && before >= 0) note_file_cut(fd, before);
  errno = saved;
  return false;
}

void refresh_key_counters(int counters[kKeyCount]) {
  uint8_t state[kKeyCount] = {};
  read_keyboard(state);
  for (int code = 0; code < kKeyCount; ++code) counters[code] = state[code] == 1 ? counters[code] + 1 : 0;
}

bool position_allowed(int candidate, const PositionHistory& history) {
  const int p = history.previous;
  if (candidate % kPositions == p - 1) return false;        // ring neighbour below p
  if ((candidate + 6) % kPositions == p - 1) return false;  // ring neighbour above p
  return candidate != p && candidate != history.before_previous;
}

int choose_position(const PositionHistory& history) {
  // Rejection sampling keeps the result uniform over the allowed positions;
  // at most four are excluded, so this ends.
  for (;;) {
    const int candidate = random_int(kPositions - 1) + 1;
    if (position_allowed(candidate, history)) return candidate;
  }
}

FILE* open_note_file() {
  return note_file_create(kNoteFileName, kNoteBackupName);  // records bypass its buffer: each reaches the system as it is captured
}

void capture_note(FILE* note_file, int frame_counter, PositionHistory& history) {
  const int position = choose_position(history);
  const int frame = frame_counter - kRecordedFrameOffset;
  // Explicit CR LF: the file format has it on every system.
  char record[32];
  const int length = std::snprintf(record, sizeof record, "%d,%d,\r\n", frame, position);
  if (!write_record(fileno(note_file), record, static_cast<size_t>(length))) report_write_error(std::strerror(errno));
  log_print("[%d,%d,]\n", frame, position);
  history.before_previous = history.previous;
  history.previous = position;
}

void reset_note_write_error() { write_error_shown = false; }
