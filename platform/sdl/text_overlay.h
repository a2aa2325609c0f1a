// text_overlay.h — the fonts and the on-screen log as the window uses them (text.cpp).
#pragma once

int text_start();                 // -1 with one stderr line when no usable font
void text_draw_log();             // draws the log onto the current target if it holds text
void text_end();
