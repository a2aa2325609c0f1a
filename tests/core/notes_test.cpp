// Position choice: the exclusion rule and the uniform draw over what is left; writing one record whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "core/notes.h"
#include "tests/core/fake_platform.h"

namespace {

std::set<int> allowed(int previous, int before_previous) {
  std::set<int> result;
  for (int c = 1; c <= 8; ++c)
    if (position_allowed(c, PositionHistory{previous, before_previous})) result.insert(c);
  return result;
}

TEST(PositionRule, ExcludesThePreviousItsRingNeighboursAndTheOneBefore) {
  struct Case {
    int previous, before_previous;
    std::set<int> expected;
  };
  const Case cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},  // first note: anything
      {1, 0, {3, 4, 5, 6, 7}},           // 8 and 2 are 1's neighbours on the ring
      {8, 0, {2, 3, 4, 5, 6}},           // 7 and 1 are 8's neighbours
      {4, 0, {1, 2, 6, 7, 8}},
      {4, 7, {1, 2, 6, 8}},
      {1, 5, {3, 4, 6, 7}},
      {5, 4, {1, 2, 3, 7, 8}},  // the one before may already be excluded as a neighbour
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.previous, c.before_previous), c.expected) << c.previous << "," << c.before_previous;
}

TEST(PositionRule, DrawIsUniformOverTheAllowedPositions) {
  fake::reset(fake::Script{});
  const PositionHistory history{3, 6};  // allowed: 1, 5, 7, 8
  std::map<int, int> counts;
  constexpr int kDraws = 40000;
  for (int i = 0; i < kDraws; ++i) ++counts[choose_position(history)];
  EXPECT_EQ(counts.size(), 4u);
  for (int c : {1, 5, 7, 8}) EXPECT_NEAR(counts[c], kDraws / 4, kDraws / 40) << c;  // within 10 %
  for (int bound : fake::record().random_bounds) ASSERT_EQ(bound, 7);
}

TEST(PositionRule, ConsecutiveNotesNeverBreakTheRule) {
  fake::reset(fake::Script{});
  PositionHistory history;
  for (int i = 0; i < 5000; ++i) {
    const int c = choose_position(history);
    ASSERT_TRUE(position_allowed(c, history)) << c;
    ASSERT_GE(c, 1);
    ASSERT_LE(c, 8);
    history.before_previous = history.previous;
    history.previous = c;
  }
}

// A scripted write(2): each step writes up to `bytes` for real, or fails with `error`.
struct WriteStep {
  ssize_t bytes;  // > 0 writes that much at most; 0 returns 0; -1 fails
  int error;      // errno of a failure
};
std::vector<WriteStep> write_steps;
size_t next_step = 0;

ssize_t scripted_write(int fd, const void* data, size_t count) {
  if (next_step >= write_steps.size()) return write(fd, data, count);
  const WriteStep step = write_steps[next_step++];
  if (step.bytes < 0) {
    errno = step.error;
    return -1;
  }
  if (step.bytes == 0) return 0;  // errno untouched, as write(2) leaves it
  return write(fd, data, std::min(count, static_cast<size_t>(step.bytes)));
}

TEST(WriteRecord, WritesTheWholeRecordOrNothingAndSaysWhy) {
  struct Case {
    const char* name;
    std::vector<WriteStep> steps;
    bool written;
    int error;  // errno after a failure
  };
  const Case cases[] = {
      {"in one write", {}, true, 0},
      {"in pieces", {{3, 0}, {2, 0}}, true, 0},
      {"after an interrupted write", {{-1, EINTR}}, true, 0},
      {"failing write", {{-1, EIO}}, false, EIO},
      {"nothing written: no room", {{0, 0}}, false, ENOSPC},
      {"cut short, then nothing: no room, taken back", {{3, 0}, {0, 0}}, false, ENOSPC},
      {"cut short, then a failure: taken back", {{3, 0}, {-1, EFBIG}}, false, EFBIG},
  };
  const std::string before = "100,3,\r\n", record = "1234,5,\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[] = "/tmp/recorder-write-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    write_steps = c.steps;
    next_step = 0;
    errno = ENOENT;  // left over from some earlier call
    const bool written = write_record(fd, record.data(), record.size(), scripted_write);
    const int error = errno;
    EXPECT_EQ(written, c.written);
    if (!c.written) {
      EXPECT_EQ(error, c.error) << std::strerror(error);
    }
    // The file holds the earlier record and, only on success, the whole new one; later writes follow on.
    const std::string expected = c.written ? before + record : before;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(expected.size()));
    std::string content(64, '\0');
    content.resize(static_cast<size_t>(pread(fd, &content[0], content.size(), 0)));
    EXPECT_EQ(content, expected);
    close(fd);
    unlink(name);
  }
}

}  // namespace
