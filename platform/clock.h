// clock.h — the millisecond count and sleeping.
#pragma once

int millis();           // monotonic milliseconds since platform start, 31-bit, 1 ms resolution
void sleep_ms(int ms);  // sleeps ms milliseconds (ms > 0)
