#include "review/take.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kMaxDigits = 9;  // more digits than this cannot be a frame and would overflow

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an optionally negative decimal integer at text[at]; false when there is none.
bool read_integer(const std::string& text, size_t& at, int64_t& value, bool& too_long) {
  const bool negative = at < text.size() && text[at] == '-';
  size_t i = at + (negative ? 1 : 0);
  const size_t first_digit = i;
  value = 0;
  too_long = false;
  while (i < text.size() && is_digit(text[i])) {
    if (i - first_digit >= kMaxDigits) too_long = true;
    else value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == first_digit) return false;
  if (negative) value = -value;
  at = i;
  return true;
}

// One line without its line end. Returns true for a record; otherwise `kind` says why not.
bool parse_record(const std::string& line, TakeNote& note, BadLineKind& kind) {
  size_t at = 0;
  int64_t frame = 0, position = 0;
  bool frame_too_long = false, position_too_long = false;
  kind = BadLineKind::NotARecord;
  if (!read_integer(line, at, frame, frame_too_long) || at >= line.size() || line[at] != ',') return false;
  ++at;
  if (!read_integer(line, at, position, position_too_long)) return false;
  if (at < line.size() && line[at] == ',') ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at != line.size()) return false;
  if (position_too_long || position < 1 || position > 8) {
    kind = BadLineKind::PositionOutOfRange;
    return false;
  }
  if (frame < kFirstRecordedFrame) {
    kind = BadLineKind::FrameTooEarly;
    return false;
  }
  if (frame_too_long || frame > kLastSensibleFrame) {
    kind = BadLineKind::FrameTooLate;
    return false;
  }
  note.frame = static_cast<int>(frame);
  note.position = static_cast<int>(position);
  return true;
}

}  // namespace

Take parse_take(const std::string& text) {
  Take take;
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int line_number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line_number;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;  // a blank line holds nothing to lose
    TakeNote note;
    BadLineKind kind;
    if (parse_record(line, note, kind)) {
      note.line = line_number;
      take.notes.push_back(note);
    } else {
      take.bad_lines.push_back(BadLine{line_number, kind});
    }
  }
  // Recorders write frames in order; a hand-edited file may not be.
  std::stable_sort(take.notes.begin(), take.notes.end(),
                   [](const TakeNote& a, const TakeNote& b) { return a.frame < b.frame; });
  return take;
}

const char* bad_line_reason(BadLineKind kind) {
  switch (kind) {
    case BadLineKind::NotARecord: return "記録ではありません";
    case BadLineKind::PositionOutOfRange: return "位置が1～8ではありません";
    case BadLineKind::FrameTooEarly: return "フレームが負です";
    case BadLineKind::FrameTooLate: return "フレームが大きすぎます";
  }
  return "";
}
