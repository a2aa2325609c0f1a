// draw.h — filled and outlined boxes on the drawing target.
#pragma once

#include <cstddef>

#include "platform/text.h"

struct Area {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // right and bottom exclusive
};

int draw_box(int x1, int y1, int x2, int y2, Color color, int fill);  // right and bottom exclusive; fill 0 = outline only
int draw_boxes(const Area* boxes, size_t count, Color color);           // filled, all in one colour: one call for many
