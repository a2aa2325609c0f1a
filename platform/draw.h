// draw.h — filled and outlined boxes on the drawing target.
#pragma once

#include "platform/text.h"

int draw_box(int x1, int y1, int x2, int y2, Color color, int fill);  // right and bottom exclusive; fill 0 = outline only
