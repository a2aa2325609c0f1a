// stretch.h — music played slower with its pitch kept, made on the fly.
//
// A library made for it (Rubber Band) stretches the samples from a given
// frame on a thread of its own into a stream voice of the mixer. One slowed
// playback at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pcm_sound.h"

bool slow_start(std::shared_ptr<const PcmBuffer> pcm, int64_t from_frame, double speed);  // playing at once; false if it cannot
int64_t slow_heard_frame();  // the frame of the source heard now; -1 when not running
void slow_stop();            // silences at once; safe when not running
