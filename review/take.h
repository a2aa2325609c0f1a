// take.h — a take read back from a note file.
//
// A record is "frame,position," with CR LF as the recorders write it; LF
// alone, a missing final line end, a missing last comma and a UTF-8 byte
// order mark are accepted too. Every other non-empty line is set aside with
// its line number and the reason, so the rest of the take still plays.
#pragma once

#include <string>
#include <vector>

constexpr int kFirstRecordedFrame = -5;          // a press in the very first iteration
constexpr int kLastSensibleFrame = 60 * 60 * 60 * 24;  // a day of frames: anything later is not a take

struct TakeNote {
  int frame = 0;
  int position = 0;  // 1..8
  int line = 0;      // 1-based line in the file
};

enum class BadLineKind { NotARecord, PositionOutOfRange, FrameTooEarly, FrameTooLate };

struct BadLine {
  int line = 0;
  BadLineKind kind = BadLineKind::NotARecord;
};

struct Take {
  std::vector<TakeNote> notes;  // by frame; records with the same frame keep their file order
  std::vector<BadLine> bad_lines;
};

Take parse_take(const std::string& text);
const char* bad_line_reason(BadLineKind kind);  // what the on-screen log says after the line number
