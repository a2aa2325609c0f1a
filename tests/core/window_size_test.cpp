/*
 * Runs a table of rooms and asked-for sizes through opening_window_size and compares the resulting
 * width and height, opening no window itself.
 */
#include "platform/sdl/window_size.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowSize, OpensAtNineTenthsOfTheRoomOrAsAskedNeverBelow640By480) {
  struct Case {
    const char* what;
    // Zeros mean unknown room or no size asked; an asked size may exceed the room, as 1080 high
    // does in 1050.
    int usable_w, usable_h, asked_w, asked_h;
    int width, height;
  };
  // Nine tenths rounds down, and each side has its own minimum: 1024 x 768 gives 921.6 x 691.2, so
  // 921 x 691; 2560 x 500 gives 2304 x 450, and only the height is raised, to 480.
  const Case cases[] = {
      {"a full-HD desktop less its panel", 1920, 1050, 0, 0, 1728, 945},
      {"a 1024 x 768 screen", 1024, 768, 0, 0, 921, 691},
      {"a screen just the minimum", 640, 480, 0, 0, 640, 480},
      {"a screen smaller than the minimum", 600, 400, 0, 0, 640, 480},
      {"wide but short", 2560, 500, 0, 0, 2304, 480},
      {"unknown room", 0, 0, 0, 0, 640, 480},
      {"a size asked for", 1920, 1050, 1920, 1080, 1920, 1080},
      {"a size asked for below the minimum", 1920, 1050, 320, 200, 640, 480},
      {"half a size asked for is none", 1920, 1050, 800, 0, 1728, 945},
  };
  for (const Case& c : cases) {
    const WindowSize size = opening_window_size(c.usable_w, c.usable_h, c.asked_w, c.asked_h);
    EXPECT_EQ(size.width, c.width) << c.what;
    EXPECT_EQ(size.height, c.height) << c.what;
  }
}

}  // namespace
